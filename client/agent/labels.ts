import type { ConversationBrief } from './types';

const SOURCE_LABELS: Record<string, string> = {
  web: '网页',
  wechat: '公众号',
  miniapp: '小程序',
  miniapp_douyin: '抖音小程序',
  miniapp_alipay: '支付宝小程序',
  douyin: '抖音',
  wecom: '企业微信',
  whatsapp: 'WhatsApp',
  line: 'LINE',
  email: '邮件',
  api: 'API接口',
  pdd: '拼多多',
  taobao: '淘宝',
  jd: '京东',
  douyin_shop: '抖店',
  jushuitan: '聚水潭',
  facebook: 'Facebook',
};

export function sourceLabel(code: string | undefined | null): string {
  if (!code) return '网页';
  return SOURCE_LABELS[code] ?? code;
}

const STATUS_LABELS: Record<string, string> = { waiting: '排队中', active: '进行中', closed: '已结束' };

export function statusLabel(status: string | undefined | null): string {
  const s = status ?? '';
  return STATUS_LABELS[s] ?? s;
}

/** Agent availability values, in the order of the select box. */
export const AGENT_STATUSES: ReadonlyArray<{ value: string; label: string; color: string }> = [
  { value: 'online', label: '在线', color: 'var(--qvo-success, #16a34a)' },
  { value: 'busy', label: '忙碌', color: 'var(--qvo-danger, #dc2626)' },
  { value: 'break', label: '小休', color: 'var(--qvo-warning, #f59e0b)' },
  { value: 'summary', label: '小结中', color: '#0ea5e9' },
  { value: 'offline', label: '离线', color: '#94a3b8' },
];

export function agentStatusLabel(value: string): string {
  return AGENT_STATUSES.find((s) => s.value === value)?.label ?? value;
}

/** Customer badge: first tag, else the merged-visitor hint, else none. */
export function customerBadge(brief: ConversationBrief | undefined): string {
  if (!brief) return '';
  const tags = Array.isArray(brief.tags) ? brief.tags : [];
  if (tags.length > 0) return `#${tags[0]}`;
  if (brief.merged) return Array.isArray(brief.sources) && brief.sources.length > 1 ? '多渠道' : '复访';
  return '';
}

const LIFECYCLE_LABELS: Record<string, string> = { repeated: '回头客', member: '会员', lost: '流失' };

export function lifecycleBadge(brief: ConversationBrief | undefined): string {
  const stage = brief?.lifecycle;
  if (!stage || stage === 'new') return '';
  return LIFECYCLE_LABELS[stage] ?? stage;
}

/** Date-time text → "YYYY-MM-DD HH:MM" (or seconds with `length` 19); "-" when empty. */
export function formatDateTime(value: string | undefined | null, length: 16 | 19 = 16): string {
  if (!value) return '-';
  return value.replace('T', ' ').slice(0, length);
}

/** Time of a message: "HH:MM" on the day given as `today` ("YYYY-MM-DD"), else "MM-DD HH:MM"; empty without a time. */
export function messageTime(value: string | undefined | null, today: string): string {
  if (!value || value.length < 16) return '';
  const text = value.replace('T', ' ');
  return text.slice(0, 10) === today ? text.slice(11, 16) : text.slice(5, 16);
}

/** Fen → yuan text: whole amounts without decimals, others with exactly two. */
export function fenToYuan(fen: number): string {
  const yuan = fen / 100;
  return Number.isInteger(yuan) ? String(yuan) : yuan.toFixed(2);
}

/** Initial shown in avatars: first character upper-cased, "?" when empty. */
export function initialOf(name: string | undefined | null): string {
  const first = Array.from(name ?? '')[0];
  return first ? first.toUpperCase() : '?';
}
