// Labels and formats of the customer-relations pages.
import { sourceLabel as agentSourceLabel, statusLabel } from '../agent/labels';

export { statusLabel };

export const LIFECYCLES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'new', label: '新客' },
  { value: 'repeated', label: '回头客' },
  { value: 'member', label: '会员' },
  { value: 'lost', label: '流失' },
];

export function lifecycleLabel(value: string | null | undefined): string {
  if (!value) return '新客';
  return LIFECYCLES.find((l) => l.value === value)?.label ?? value;
}

/** Source codes as the customer pages show them; a missing one is "-". */
export function sourceLabel(code: string | null | undefined): string {
  return code ? agentSourceLabel(code) : '-';
}

const KIND_LABELS: Record<string, string> = { client: '网页', channel: '渠道', email: '邮箱', phone: '手机号' };
export function identityKindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

/** Date and hour:minute of a stored time: its first 16 characters with "T" as a blank; "-" when missing. */
export function shortTime(value: string | null | undefined): string {
  return value ? value.slice(0, 16).replace('T', ' ') : '-';
}

/** Month-day hour:minute (characters 6 to 16). */
export function monthDayTime(value: string | null | undefined): string {
  return value ? value.slice(5, 16).replace('T', ' ') : '';
}

export const PRIORITIES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'urgent', label: '紧急' },
  { value: 'high', label: '高' },
  { value: 'normal', label: '普通' },
  { value: 'low', label: '低' },
];
export function priorityLabel(value: string): string {
  return PRIORITIES.find((p) => p.value === value)?.label ?? value;
}

export const TICKET_STATUSES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'open', label: '待处理' },
  { value: 'processing', label: '处理中' },
  { value: 'resolved', label: '已解决' },
  { value: 'closed', label: '已关闭' },
];
export function ticketStatusLabel(value: string): string {
  return TICKET_STATUSES.find((s) => s.value === value)?.label ?? value;
}

const ACTION_LABELS: Record<string, string> = {
  create: '创建',
  update: '更新',
  assign: '分配',
  resolve: '解决',
  close: '关闭',
  reopen: '重开',
};
export function ticketActionLabel(action: string): string {
  return ACTION_LABELS[action] ?? action;
}

/** The row buttons of a ticket: label and target status. */
export function ticketMoves(status: string): { label: string; to: string }[] {
  const moves: { label: string; to: string }[] = [];
  if (status === 'open') moves.push({ label: '受理', to: 'processing' });
  if (status === 'processing') moves.push({ label: '解决', to: 'resolved' });
  if (status === 'open' || status === 'processing' || status === 'resolved') moves.push({ label: '关闭', to: 'closed' });
  if (status === 'closed') moves.push({ label: '重开', to: 'open' });
  return moves;
}

/** "¥" and the amount grouped by thousands (Chinese locale). */
export function yuan(amount: number | null | undefined): string {
  return `¥${(Number(amount) || 0).toLocaleString('zh-CN')}`;
}

/** The days-left label of a deal and its style. */
export function daysLeftLabel(days: number | null | undefined): { text: string; tone: 'overdue' | 'soon' | 'fine' } | null {
  if (days === null || days === undefined) return null;
  if (days < 0) return { text: `已过期 ${-days} 天`, tone: 'overdue' };
  if (days === 0) return { text: '今天到期', tone: 'soon' };
  return { text: `剩 ${days} 天`, tone: days <= 10 ? 'soon' : 'fine' };
}

/** The renewal's prefilled expiry: the same month and day one year later (29 February → 1 March). */
export function nextYear(date: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '');
  if (!m) return '';
  const year = Number(m[1]) + 1;
  if (m[2] === '02' && m[3] === '29') return `${year}-03-01`;
  return `${year}-${m[2]}-${m[3]}`;
}
