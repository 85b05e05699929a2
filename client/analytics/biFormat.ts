// Display forms of the BI report page: key figures with their comparison lines, durations, shares,
// the quick date ranges and the chart options (plain ECharts option objects, built without ECharts).
import type { BiData, CompareItem, NamedValue } from './api';

export const SERIES_COLORS = ['#2563eb', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#ec4899', '#84cc16'];

export const QUICK_RANGES = [7, 30, 90] as const;

export const ASK_CHIPS = [
  '哪个渠道咨询量最多？',
  '咨询高峰在什么时段？',
  '平均满意度如何？',
  '未来一周会话量趋势？',
  '近7天会话量和上周对比？',
  '昨天转人工率怎么样？',
];

/** Custom mode's first range: today and 30 days earlier, as UTC dates. */
export function customRange(now: Date = new Date()): { start: string; end: string } {
  return { start: new Date(now.getTime() - 30 * 86400000).toISOString().slice(0, 10), end: now.toISOString().slice(0, 10) };
}

export interface FigureCard {
  label: string;
  value: string;
  unit: string;
  color: string;
  below: string;
  compareKey?: string;
}

export function figureCards(data: BiData): FigureCard[] {
  const s = data.summary ?? {};
  const n = (v: number | undefined) => String(v ?? 0);
  return [
    { label: '总会话数', value: n(s.total_sessions), unit: '', color: '#2563eb', below: '时间范围内会话', compareKey: 'total_sessions' },
    { label: '总消息数', value: n(s.total_messages), unit: '', color: '#06b6d4', below: '客户/AI/坐席消息', compareKey: 'total_messages' },
    { label: 'AI 解决率', value: String(s.ai_rate ?? 100), unit: '%', color: '#10b981', below: '未转人工会话占比', compareKey: 'ai_rate' },
    { label: '转人工率', value: String(s.transfer_rate ?? 0), unit: '%', color: '#f59e0b', below: '转人工会话占比', compareKey: 'transfer_rate' },
    {
      label: '平均满意度',
      value: (s.avg_rating ?? 0).toFixed(1),
      unit: '/5',
      color: '#8b5cf6',
      below: `评价率 ${s.rating_rate ?? 0}%（${s.rated_count ?? 0} 次）`,
      compareKey: 'avg_rating',
    },
    { label: '未解决问题', value: n(s.miss_count), unit: '', color: '#ef4444', below: '知识库未命中咨询' },
    { label: '工单数', value: n(s.ticket_count), unit: '', color: '#ec4899', below: '期间新开工单' },
    { label: '流程运行', value: n(s.flow_runs), unit: '', color: '#84cc16', below: `${s.agent_active ?? 0} 名坐席活跃` },
  ];
}

export type Tone = 'good' | 'bad' | 'neutral';

/** The comparison line of a figure ("较上期 …"), or nothing without an item. */
export function compareLine(item: CompareItem | undefined): { text: string; tone: Tone } | null {
  if (!item) return null;
  if (item.first) return { text: '较上期 本期新增（上期为 0）', tone: 'good' };
  if (item.gone) return { text: '较上期 本期无数据', tone: 'neutral' };
  const delta = item.delta;
  if (delta !== undefined && delta !== null && delta !== 0) {
    const s = delta > 0 ? '+' : '-';
    const a = Math.abs(delta);
    let text: string;
    if (item.pp) text = `${s}${a}pp`;
    else if (item.delta_pct !== undefined && item.delta_pct !== null) text = `${s}${a}（${s}${Math.abs(item.delta_pct)}%）`;
    else text = `${s}${a}`;
    const rising = delta > 0;
    const good = item.key === 'transfer_rate' ? !rising : rising;
    return { text: `较上期 ${text}`, tone: good ? 'good' : 'bad' };
  }
  return { text: '较上期 持平', tone: 'neutral' };
}

export function compareTitle(data: BiData): string {
  const r = data.compare?.prev_range;
  return r ? `较上一等长周期（${r.start} ~ ${r.end}）` : '较上一等长周期';
}

/** Seconds as 59s, 1.5 分钟 or 2.0 小时; "—" when missing. */
export function duration(sec: number | null | undefined): string {
  if (sec === null || sec === undefined || Number.isNaN(sec)) return '—';
  if (sec < 60) return `${Math.round(sec)}s`;
  if (sec < 3600) return `${(sec / 60).toFixed(1)} 分钟`;
  return `${(sec / 3600).toFixed(1)} 小时`;
}

export function ratingStars(avg: number | undefined): string {
  const n = Math.max(0, Math.min(5, Math.round(avg ?? 0)));
  return `${'★'.repeat(n)}${'☆'.repeat(5 - n)} ${(avg ?? 0).toFixed(1)}`;
}

/** An agent's share of all sessions, one decimal ("0.0" when the total is 0). */
export function share(sessions: number, total: number | undefined): string {
  if (!total) return '0.0';
  return ((sessions / total) * 100).toFixed(1);
}

/** A send result is an error unless it begins with "已推送" or "已发送". */
export function sendIsError(result: string): boolean {
  return !(result.startsWith('已推送') || result.startsWith('已发送'));
}

export function cut(text: string, n: number): string {
  return text.length > n ? `${text.slice(0, n)}…` : text;
}

// ---- chart options

const mmdd = (date: string) => date.slice(5, 10);

/** Whether the previous period's line is drawn: as many days as shown, and one of them above 0. */
export function showPrevLine(data: BiData): boolean {
  const prev = data.compare?.prev_daily ?? [];
  return prev.length === (data.daily ?? []).length && prev.some((v) => v > 0);
}

export function trendOption(data: BiData): Record<string, unknown> {
  const daily = data.daily ?? [];
  const maxSessions = Math.max(1, ...daily.map((d) => d.sessions));
  const maxMessages = Math.max(1, ...daily.map((d) => d.messages));
  const series: Record<string, unknown>[] = [
    { name: '会话数', type: 'bar', data: daily.map((d) => d.sessions) },
    { name: '消息数', type: 'bar', data: daily.map((d) => d.messages) },
    { name: 'AI解决率', type: 'line', smooth: true, yAxisIndex: 1, data: daily.map((d) => d.ai_rate) },
    { name: '转人工率', type: 'line', smooth: true, yAxisIndex: 1, data: daily.map((d) => d.transfer_rate) },
  ];
  if (showPrevLine(data))
    series.push({ name: '上期会话数', type: 'line', data: data.compare?.prev_daily, lineStyle: { type: 'dashed', color: '#94a3b8' }, itemStyle: { color: '#94a3b8' } });
  return {
    color: SERIES_COLORS,
    legend: { top: 0 },
    tooltip: { trigger: 'axis' },
    grid: { left: 48, right: 48, top: 40, bottom: 28 },
    xAxis: { type: 'category', data: daily.map((d) => mmdd(d.date)) },
    yAxis: [
      { type: 'value', name: '数量', min: 0, max: Math.ceil(1.2 * Math.max(maxSessions, maxMessages)) },
      { type: 'value', name: '%', min: 0, max: 100 },
    ],
    series,
  };
}

export function heatmapOption(data: BiData): Record<string, unknown> {
  const h = data.heatmap ?? { weeks: [], hours: [], matrix: [] };
  const cells: [number, number, number][] = [];
  let max = 1;
  h.matrix.forEach((row, w) =>
    row.forEach((v, hour) => {
      if (v > 0) cells.push([hour, w, v]);
      max = Math.max(max, v);
    }),
  );
  return {
    tooltip: {
      formatter: (p: { value: [number, number, number] }) =>
        `${h.weeks[p.value[1]]} ${h.hours[p.value[0]]}:00<br/>会话数 <b>${p.value[2]}</b>`,
    },
    grid: { left: 48, right: 16, top: 16, bottom: 56 },
    xAxis: { type: 'category', data: h.hours, axisLabel: { interval: 3 } },
    yAxis: { type: 'category', data: h.weeks },
    visualMap: { min: 0, max, calculable: false, orient: 'horizontal', left: 'center', bottom: 0, inRange: { color: ['#dbeafe', '#93c5fd', '#3b82f6', '#1e3a8a'] } },
    series: [{ type: 'heatmap', data: cells }],
  };
}

export function forecastTag(data: BiData): string {
  const f = data.forecast;
  return f ? `未来 7 天 · 趋势${f.direction}（误差 ±${f.mae}）` : '样本不足，暂无预测';
}

export function forecastOption(data: BiData): Record<string, unknown> {
  const daily = data.daily ?? [];
  const f = data.forecast;
  const withForecast = !!f && f.dates?.length > 0 && f.values?.length > 0;
  const categories = daily.map((d) => mmdd(d.date)).concat(withForecast ? f!.dates.map(mmdd) : []);
  const history: (number | null)[] = [...daily.map((d) => d.sessions), ...(withForecast ? f!.dates.map(() => null) : [])];
  const series: Record<string, unknown>[] = [{ name: '历史会话数', type: 'line', data: history, areaStyle: { opacity: 0.15 } }];
  if (withForecast)
    series.push({
      name: '预测会话数',
      type: 'line',
      data: [...daily.map(() => null), ...f!.values],
      lineStyle: { type: 'dashed' },
    });
  return {
    color: SERIES_COLORS,
    tooltip: { trigger: 'axis' },
    legend: { top: 0 },
    grid: { left: 40, right: 16, top: 36, bottom: 28 },
    xAxis: { type: 'category', data: categories },
    yAxis: { type: 'value', minInterval: 1 },
    series,
  };
}

function total(list: NamedValue[] | undefined): number {
  return (list ?? []).reduce((sum, e) => sum + (e.value || 0), 0);
}

/** A pie (or ring); nothing to draw when the values add up to 0. */
export function pieOption(list: NamedValue[] | undefined, ring = false): Record<string, unknown> | null {
  if (total(list) <= 0) return null;
  return {
    color: SERIES_COLORS,
    tooltip: { trigger: 'item', formatter: '{b}: {c}（{d}%）' },
    legend: { type: 'scroll', bottom: 0 },
    series: [
      ring
        ? { type: 'pie', radius: ['38%', '68%'], label: { show: false }, data: list }
        : { type: 'pie', radius: '65%', label: { formatter: '{b}\n{d}%' }, data: list },
    ],
  };
}

/** Horizontal bars, first entry on top; nothing to draw for an empty list. */
export function barsOption(names: string[], values: number[], cutAt: number, padAxis = false): Record<string, unknown> | null {
  if (!names.length) return null;
  const max = Math.max(0, ...values);
  return {
    color: SERIES_COLORS,
    tooltip: { trigger: 'axis' },
    grid: { left: 120, right: 40, top: 8, bottom: 24 },
    xAxis: { type: 'value', ...(padAxis ? { max: Math.ceil(1.15 * max) || 1 } : {}) },
    yAxis: { type: 'category', inverse: true, data: names.map((n) => cut(n, cutAt)) },
    series: [{ type: 'bar', data: values, label: { show: true, position: 'right' } }],
  };
}

export function ratingOption(data: BiData): Record<string, unknown> {
  const dist = data.rating_dist ?? [];
  const sum = dist.reduce((s, d) => s + d.count, 0);
  return {
    color: SERIES_COLORS,
    tooltip: {
      trigger: 'axis',
      formatter: (ps: { dataIndex: number }[]) => {
        const d = dist[ps[0].dataIndex];
        return `${d.star} 星<br/>${d.count} 次${sum > 0 ? `（${((d.count / sum) * 100).toFixed(1)}%）` : ''}`;
      },
    },
    grid: { left: 40, right: 16, top: 24, bottom: 24 },
    xAxis: { type: 'category', data: dist.map((d) => `${d.star} 星`) },
    yAxis: { type: 'value', minInterval: 1 },
    series: [{ type: 'bar', data: dist.map((d) => d.count), label: { show: true, position: 'top' } }],
  };
}

export function ticketOption(data: BiData): Record<string, unknown> | null {
  if (total(data.ticket_status) + total(data.ticket_priority) <= 0) return null;
  return {
    color: SERIES_COLORS,
    tooltip: { trigger: 'item', formatter: '{b}: {c}（{d}%）' },
    legend: { type: 'scroll', bottom: 0 },
    title: [
      { text: '工单状态', left: '25%', top: 0, textAlign: 'center', textStyle: { fontSize: 12 } },
      { text: '优先级', left: '75%', top: 0, textAlign: 'center', textStyle: { fontSize: 12 } },
    ],
    series: [
      { type: 'pie', radius: ['38%', '68%'], center: ['25%', '50%'], label: { show: false }, data: data.ticket_status ?? [] },
      { type: 'pie', radius: ['38%', '68%'], center: ['75%', '50%'], label: { show: false }, data: data.ticket_priority ?? [] },
    ],
  };
}
