// Labels and display forms of the logs page.
export const SESSION_STATUS: Record<string, string> = { ai: 'AI 接待', waiting: '排队中', active: '人工服务', closed: '已结束' };
export const SENDER: Record<string, string> = { customer: '客户', ai: 'AI', agent: '人工', system: '系统' };
export const MEDIA: Record<string, string> = { image: '图片', video: '视频', audio: '语音', file: '文件', link: '链接' };

export const STATUS_OPTIONS = [
  { value: '', label: '全部状态' },
  { value: 'ai', label: 'AI 接待中' },
  { value: 'waiting', label: '排队转人工' },
  { value: 'active', label: '人工服务中' },
  { value: 'closed', label: '已结束' },
];
export const SENDER_OPTIONS = [{ value: '', label: '全部发送方' }, ...Object.entries(SENDER).map(([value, label]) => ({ value, label }))];
export const MEDIA_OPTIONS = [{ value: '', label: '全部消息类型' }, ...Object.entries(MEDIA).map(([value, label]) => ({ value, label }))];

export const TRACK_KEYS: readonly [string, string][] = [
  ['ip', 'IP'],
  ['referer', '来源页面'],
  ['landing_page', '落地页'],
  ['utm_source', 'UTM 来源'],
  ['utm_medium', 'UTM 媒介'],
  ['utm_campaign', 'UTM 活动'],
  ['client_id', '访客标识'],
  ['user_agent', 'User-Agent'],
];

export function labelOf(table: Record<string, string>, value: string | undefined | null): string {
  return (value && table[value]) || value || '';
}

export function mediaLabel(value: string | undefined | null): string {
  return (value && MEDIA[value]) || '文本';
}

/** The ISO text with its "T" as a blank, cut to 19 characters; "-" when empty. */
export function shortTime(value: string | null | undefined): string {
  return value ? value.replace('T', ' ').slice(0, 19) : '-';
}

/** Month, day, hour and minute of the short form. */
export function drawerTime(value: string | null | undefined): string {
  return value ? shortTime(value).slice(5, 16) : '-';
}

export function stars(rating: number | null | undefined): string {
  if (!rating) return '未评价';
  const n = Math.max(0, Math.min(5, Math.round(rating)));
  return '★'.repeat(n) + '☆'.repeat(5 - n);
}

export function trackRows(track: Record<string, string | null> | undefined): [string, string][] {
  if (!track) return [];
  return TRACK_KEYS.filter(([key]) => track[key]).map(([key, label]) => [label, String(track[key])]);
}

export const ROLE: Record<string, string> = { admin: '管理员', agent: '坐席', superadmin: '平台运营' };
/** "view" has no label: it is shown as it is. */
export const ACTION: Record<string, string> = { create: '新增', update: '修改', delete: '删除', login: '登录', register: '注册', other: '其他' };

export const MODULE_OPTIONS = [
  { value: '', label: '全部模块' },
  { value: 'channels', label: '渠道' },
  { value: 'admin', label: '知识库/敏感词/坐席' },
  { value: 'transfer_rules', label: '转人工规则' },
  { value: 'plans', label: '套餐' },
  { value: 'payments', label: '支付' },
  { value: 'bots', label: '机器人' },
  { value: 'templates', label: '知识模板' },
  { value: 'tickets', label: '工单' },
  { value: 'webhooks', label: 'Webhook' },
  { value: 'auth', label: '登录' },
];
export const ACTION_OPTIONS = [
  { value: '', label: '全部动作' },
  { value: 'create', label: '新增' },
  { value: 'update', label: '修改' },
  { value: 'delete', label: '删除' },
  { value: 'login', label: '登录' },
  { value: 'view', label: '查看' },
  { value: 'other', label: '其他' },
];
export const TRIGGER_OPTIONS = [
  { value: '', label: '全部触发类型' },
  { value: 'manual', label: '手动' },
  { value: 'explicit_request', label: '明确要求' },
  { value: 'negative_emotion', label: '负面情绪' },
  { value: 'emergency_safety', label: '紧急安全' },
  { value: 'quota', label: '配额超限' },
];
const TRIGGER_TONE: Record<string, string> = {
  manual: 'info',
  explicit_request: 'primary',
  negative_emotion: 'warning',
  emergency_safety: 'danger',
  quota: 'muted',
};

/** The tag tone of a hand-over trigger. */
export function triggerTone(type: string): string {
  return TRIGGER_TONE[type] ?? 'muted';
}

export function roleLabel(role: string | null | undefined): string {
  return role ? (ROLE[role] ?? role) : '-';
}
