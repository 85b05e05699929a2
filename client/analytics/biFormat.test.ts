import { describe, expect, it } from 'vitest';
import {
  barsOption,
  compareLine,
  customRange,
  duration,
  figureCards,
  forecastOption,
  forecastTag,
  pieOption,
  sendIsError,
  share,
  showPrevLine,
  trendOption,
} from './biFormat';

describe('comparison lines', () => {
  it.each([
    [{ key: 'transfer_rate', delta: -3, pp: true }, '较上期 -3pp', 'good'],
    [{ key: 'ai_rate', delta: -3, pp: true }, '较上期 -3pp', 'bad'],
    [{ key: 'total_sessions', delta: 12, delta_pct: 8.5 }, '较上期 +12（+8.5%）', 'good'],
    [{ key: 'total_sessions', delta: -2 }, '较上期 -2', 'bad'],
    [{ key: 'total_sessions', first: true }, '较上期 本期新增（上期为 0）', 'good'],
    [{ key: 'total_sessions', gone: true }, '较上期 本期无数据', 'neutral'],
    [{ key: 'total_sessions', delta: 0, delta_pct: 0 }, '较上期 持平', 'neutral'],
  ])('%o reads %s', (item, text, tone) => {
    expect(compareLine(item)).toEqual({ text, tone });
  });
  it('has no line without an item', () => expect(compareLine(undefined)).toBeNull());
});

describe('figures and forms', () => {
  it('shows AI rate 100 when missing and 0 when 0, the rating with one decimal', () => {
    expect(figureCards({}).map((c) => c.value)).toEqual(['0', '0', '100', '0', '0.0', '0', '0', '0']);
    expect(figureCards({ summary: { ai_rate: 0, avg_rating: 4.25 } })[2].value).toBe('0');
    expect(figureCards({ summary: { avg_rating: 4.25, rating_rate: 50, rated_count: 2 } })[4]).toMatchObject({ value: '4.3', below: '评价率 50%（2 次）' });
  });
  it.each([
    [59, '59s'],
    [90, '1.5 分钟'],
    [7200, '2.0 小时'],
    [null, '—'],
  ])('duration %s → %s', (sec, text) => expect(duration(sec)).toBe(text));
  it('shares and send results', () => {
    expect(share(3, 0)).toBe('0.0');
    expect(share(1, 3)).toBe('33.3');
    expect(sendIsError('已推送到 2 名成员')).toBe(false);
    expect(sendIsError('已发送：SMTP 服务器已接收')).toBe(false);
    expect(sendIsError('未接入企业微信应用：消息仅记入沙箱')).toBe(true);
  });
  it('custom range', () => {
    expect(customRange(new Date(Date.UTC(2026, 2, 11, 1))).start).toBe('2026-02-09');
  });
});

describe('chart options', () => {
  const daily = [
    { date: '2026-03-10', sessions: 2, messages: 9, ai_rate: 50, transfer_rate: 50 },
    { date: '2026-03-11', sessions: 4, messages: 5, ai_rate: 100, transfer_rate: 0 },
  ];
  it('draws the previous period only when it matches the days and holds data', () => {
    expect(showPrevLine({ daily, compare: { prev_daily: [0, 0] } })).toBe(false);
    expect(showPrevLine({ daily, compare: { prev_daily: [1] } })).toBe(false);
    expect(showPrevLine({ daily, compare: { prev_daily: [0, 1] } })).toBe(true);
    const option = trendOption({ daily, compare: { prev_daily: [0, 1] } }) as { series: unknown[]; yAxis: { max: number }[]; xAxis: { data: string[] } };
    expect(option.series).toHaveLength(5);
    expect(option.yAxis[0].max).toBe(11); // 1.2 × 9, rounded up
    expect(option.xAxis.data).toEqual(['03-10', '03-11']);
  });
  it('continues the history with the forecast after a gap', () => {
    const data = { daily, forecast: { dates: ['2026-03-12'], values: [3.5], direction: '上升', mae: 0.4 } };
    const option = forecastOption(data) as { xAxis: { data: string[] }; series: { data: (number | null)[] }[] };
    expect(option.xAxis.data).toEqual(['03-10', '03-11', '03-12']);
    expect(option.series[0].data).toEqual([2, 4, null]);
    expect(option.series[1].data).toEqual([null, null, 3.5]);
    expect(forecastTag(data)).toBe('未来 7 天 · 趋势上升（误差 ±0.4）');
    expect(forecastTag({})).toBe('样本不足，暂无预测');
  });
  it('leaves pies empty at 0 and cuts bar names', () => {
    expect(pieOption([{ name: '网页', value: 0 }])).toBeNull();
    expect(pieOption([{ name: '网页', value: 2 }])).not.toBeNull();
    const bars = barsOption(['一二三四五六七八九十十一'], [20], 10, true) as { yAxis: { data: string[] }; xAxis: { max: number } };
    expect(bars.yAxis.data).toEqual(['一二三四五六七八九十…']);
    expect(bars.xAxis.max).toBe(23);
    expect(barsOption([], [], 10)).toBeNull();
  });
});
