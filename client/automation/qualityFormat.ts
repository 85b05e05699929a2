// How the inspection page words levels, directions and record cells, and the choices of its filters.
import type { QualityLevel, QualityRecord, QualityRecordQuery, QualitySummary } from './api';

const LEVEL_NAMES: Record<QualityLevel, string> = { watch: '关注', flag: '告警', block: '紧急' };

function isKnownLevel(level: string): level is QualityLevel {
  return Object.prototype.hasOwnProperty.call(LEVEL_NAMES, level);
}

/** "告警" for a known level; a level this page does not know is shown as it stands. */
export function levelLabel(level: string): string {
  return isKnownLevel(level) ? LEVEL_NAMES[level] : level;
}

/** A customer's message points at the agent, an agent's message back at the customer. */
export function directionLabel(direction: string): string {
  return direction === 'in' ? '客户→' : '坐席←';
}

/** Date-time text to seconds with a blank instead of the "T"; "-" when there is none. */
export function recordTime(createdAt: string | null | undefined): string {
  if (!createdAt) return '-';
  return createdAt.replace('T', ' ').slice(0, 19);
}

export function tagsText(tags: readonly string[] | null | undefined): string {
  const list = Array.isArray(tags) ? tags.filter((t) => typeof t === 'string' && t !== '') : [];
  return list.length ? list.join('、') : '-';
}

/** The message text, followed by the inspection note in full-width brackets when there is one. */
export function contentText(record: Pick<QualityRecord, 'content' | 'note'>): string {
  const content = record.content ?? '';
  return record.note ? `${content}（${record.note}）` : content;
}

export interface SummaryCard {
  key: 'total' | QualityLevel;
  label: string;
  value: number;
}

function count(v: unknown): number {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return 0;
}

/** The four cards; a missing summary or a missing figure counts 0. */
export function summaryCards(summary: QualitySummary | null | undefined): SummaryCard[] {
  const counts = summary?.counts ?? {};
  return [
    { key: 'total', label: '24h 记录', value: count(summary?.total) },
    { key: 'watch', label: '关注 watch', value: count(counts.watch) },
    { key: 'flag', label: '告警 flag', value: count(counts.flag) },
    { key: 'block', label: '紧急 block', value: count(counts.block) },
  ];
}

export interface FilterOption<V extends string> {
  value: V;
  label: string;
}

export const LEVEL_OPTIONS: readonly FilterOption<QualityRecordQuery['level']>[] = [
  { value: '', label: '全部级别' },
  { value: 'watch', label: '关注 watch' },
  { value: 'flag', label: '告警 flag' },
  { value: 'block', label: '紧急 block' },
];

export const DIRECTION_OPTIONS: readonly FilterOption<QualityRecordQuery['direction']>[] = [
  { value: '', label: '双向' },
  { value: 'in', label: '客户入站' },
  { value: 'out', label: '坐席出站' },
];
