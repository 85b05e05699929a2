import { describe, expect, it } from 'vitest';
import { dayColumns, figureCards, hourLabels, hourlyPoints, planBadge, rankingRows, ratingBars } from './dashboardLayout';
import type { HourPoint, RankedCompany } from './api';

const hours = (counts: number[]): HourPoint[] => counts.map((sessions, i) => ({ hour: `${i}:00`, sessions }));

describe('figure cards', () => {
  it.each([
    ['missing AI rate shows 100 %', {}, '100%'],
    ['an AI rate of 0 shows 0 %', { ai_rate: 0 }, '0%'],
    ['a rate as sent', { ai_rate: 66.7 }, '66.7%'],
  ])('%s', (_, summary, shown) => {
    const card = figureCards('tenant', { summary }, 7).find((c) => c.label === 'AI 解决率');
    expect(card?.value).toBe(shown);
  });

  it('fills missing numbers with 0 and names the range and the rated count', () => {
    const cards = figureCards('tenant', { summary: { rated_count: 3 } }, 30);
    expect(cards.map((c) => c.label)).toEqual(['咨询量', 'AI 解决率', '转人工率', '平均满意度', '实时在线会话', '未解决问题']);
    expect(cards[0]).toEqual({ label: '咨询量', value: '0', below: '近 30 天' });
    expect(cards[2].value).toBe('0%');
    expect(cards[3].below).toBe('3 人评价');
    expect(cards[5].below).toBe('知识条目 0');
  });

  it('platform face', () => {
    const cards = figureCards('platform', { summary: { companies: 4, active_companies: 3 } }, 7);
    expect(cards.map((c) => c.label)).toEqual(['租户数', '平台咨询量', 'AI 解决率', '总消息量', '平均满意度', '实时在线会话']);
    expect(cards[0].below).toBe('启用 3');
  });
});

describe('charts', () => {
  it('all-zero hours lie on the bottom line; the busiest hour at the top', () => {
    const flat = hourlyPoints(hours(Array(24).fill(0)));
    expect(flat.every((p) => p.y === 204)).toBe(true);
    expect(flat[0].x).toBe(16);
    expect(flat[23].x).toBe(704);
    const peak = hourlyPoints(hours([...Array(23).fill(1), 4]));
    expect(peak[23].y).toBe(16);
    expect(peak[0].y).toBe(204 - 188 / 4);
  });

  it('labels every fourth hour', () => {
    const labels = hourLabels(hours(Array(24).fill(0)));
    expect(labels.filter(Boolean)).toEqual(['0:00', '4:00', '8:00', '12:00', '16:00', '20:00']);
  });

  it('daily bars: at least 6 px, tooltips, a lone day at the left edge, markers inside at any rate', () => {
    const cols = dayColumns(
      [
        { date: '03-01', sessions: 0, ai_rate: 0 },
        { date: '03-02', sessions: 10, ai_rate: 100 },
        { date: '03-03', sessions: 5, ai_rate: 62.5 },
      ],
      3,
    );
    expect(cols.map((c) => c.height)).toEqual([6, 180, 90]);
    expect(cols[1].tooltip).toBe('03-02 会话10 AI率100%');
    expect(cols.map((c) => c.left)).toEqual([0, 50, 100]);
    expect(cols.map((c) => c.top)).toEqual([100, 0, 37.5]);
    expect(dayColumns([{ date: '03-01', sessions: 2, ai_rate: 50 }], 1)[0].left).toBe(0);
    for (const rate of [-5, 0, 37, 99, 100, 140]) {
      const top = dayColumns([{ date: 'd', sessions: 1, ai_rate: rate }], 7)[0].top;
      expect(top).toBeGreaterThanOrEqual(0);
      expect(top).toBeLessThanOrEqual(100);
    }
  });

  it('bars are whole per cents of the largest count, and an all-zero list stays empty', () => {
    const dist = [5, 4, 3, 2, 1].map((star, i) => ({ star, count: [3, 1, 0, 0, 0][i] }));
    expect(ratingBars(dist).map((b) => b.width)).toEqual([100, 33, 0, 0, 0]);
    expect(ratingBars(dist.map((d) => ({ ...d, count: 0 }))).every((b) => b.width === 0)).toBe(true);
  });

  it('ranking: at most eight tenants, plan badges', () => {
    const many: RankedCompany[] = Array.from({ length: 12 }, (_, i) => ({
      company_id: i, name: `t${i}`, plan: 'free', sessions: 1, ai_rate: 0, avg_rating: 0,
    }));
    expect(rankingRows(many)).toHaveLength(8);
    expect(['free', 'pro', 'enterprise', 'gold'].map(planBadge)).toEqual(['体验', '专业', '企业', 'gold']);
  });
});
