// What the dashboard draws from an overview: the key-figure cards of either face and the geometry of
// its small charts. Pure functions, so each rule can be checked on its own.
import type { DayPoint, HourPoint, NamedValue, Overview, RankedCompany, StarCount } from './api';

export type Face = 'tenant' | 'platform';

export const RANGE_OPTIONS = [
  { value: 7, label: '近 7 天' },
  { value: 30, label: '近 30 天' },
  { value: 90, label: '近 90 天' },
] as const;

export interface FigureCard {
  label: string;
  value: string;
  below: string;
}

function n(value: number | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function rate(value: number | undefined, whenMissing: number): string {
  return `${typeof value === 'number' && Number.isFinite(value) ? value : whenMissing}%`;
}

export function figureCards(face: Face, overview: Overview, days: number): FigureCard[] {
  const s = overview.summary ?? {};
  if (face === 'platform') {
    return [
      { label: '租户数', value: String(n(s.companies)), below: `启用 ${n(s.active_companies)}` },
      { label: '平台咨询量', value: String(n(s.total_sessions)), below: `近 ${days} 天` },
      { label: 'AI 解决率', value: rate(s.ai_rate, 100), below: '已结束会话' },
      { label: '总消息量', value: String(n(s.total_messages)), below: '全租户累计' },
      { label: '平均满意度', value: String(n(s.avg_rating)), below: '5 分制' },
      { label: '实时在线会话', value: String(n(s.online_sessions)), below: '当前' },
    ];
  }
  return [
    { label: '咨询量', value: String(n(s.total_sessions)), below: `近 ${days} 天` },
    { label: 'AI 解决率', value: rate(s.ai_rate, 100), below: '已结束会话' },
    { label: '转人工率', value: rate(s.transfer_rate, 0), below: '人工介入' },
    { label: '平均满意度', value: String(n(s.avg_rating)), below: `${n(s.rated_count)} 人评价` },
    { label: '实时在线会话', value: String(n(s.online_sessions)), below: 'AI+人工' },
    { label: '未解决问题', value: String(n(s.miss_count)), below: `知识条目 ${n(s.kb_count)}` },
  ];
}

// --- today's hourly line, in a 720 × 220 box with 16 of padding
export const HOURLY_BOX = { width: 720, height: 220, pad: 16 } as const;

export interface ChartPoint {
  x: number;
  y: number;
}

export function hourlyPoints(hourly: readonly HourPoint[]): ChartPoint[] {
  const { width, height, pad } = HOURLY_BOX;
  const top = Math.max(1, ...hourly.map((h) => n(h.sessions)));
  return hourly.map((h, i) => ({
    x: pad + (i / 23) * (width - 2 * pad),
    y: height - pad - (n(h.sessions) / top) * (height - 2 * pad),
  }));
}

/** Labels under the line: every fourth hour, the others blank. */
export function hourLabels(hourly: readonly HourPoint[]): string[] {
  return hourly.map((h, i) => (i % 4 === 0 ? h.hour : ''));
}

// --- bars
export interface Bar<T> {
  item: T;
  /** Whole per cent of the largest value. */
  width: number;
}

export function bars<T>(items: readonly T[], value: (item: T) => number): Bar<T>[] {
  const top = Math.max(1, ...items.map((i) => n(value(i))));
  return items.map((item) => ({ item, width: Math.round((n(value(item)) / top) * 100) }));
}

export function ratingBars(dist: readonly StarCount[]): Bar<StarCount>[] {
  return bars(dist, (d) => d.count);
}

export function ratedTotal(dist: readonly StarCount[]): number {
  return dist.reduce((sum, d) => sum + n(d.count), 0);
}

export function sourceBars(sources: readonly NamedValue[]): Bar<NamedValue>[] {
  return bars(sources, (s) => s.value);
}

// --- daily columns with the AI-rate markers over them
export interface DayColumn {
  day: DayPoint;
  height: number;
  tooltip: string;
  /** Marker position, in per cent of the plot. */
  left: number;
  top: number;
}

export const DAILY_PLOT_HEIGHT = 180;

export function dayColumns(daily: readonly DayPoint[], days: number): DayColumn[] {
  const top = Math.max(1, ...daily.map((d) => n(d.sessions)));
  const span = Math.max(days - 1, 1);
  return daily.map((day, index) => {
    const aiRate = Math.min(100, Math.max(0, n(day.ai_rate)));
    return {
      day,
      height: Math.max(6, Math.round((n(day.sessions) / top) * DAILY_PLOT_HEIGHT)),
      tooltip: `${day.date} 会话${n(day.sessions)} AI率${n(day.ai_rate)}%`,
      left: Math.min(100, (index / span) * 100),
      // The whole height is the 0–100 % scale, so every rate stays inside the card (0 % at the bottom,
      // 100 % at the top) and two different rates never share a height.
      top: 100 - aiRate,
    };
  });
}

// --- platform ranking
export const RANKING_ROWS = 8;

export function planBadge(plan: string): string {
  return ({ free: '体验', pro: '专业', enterprise: '企业' } as Record<string, string>)[plan] ?? plan;
}

export function rankingRows(ranking: readonly RankedCompany[]): RankedCompany[] {
  return ranking.slice(0, RANKING_ROWS);
}
