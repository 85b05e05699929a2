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
