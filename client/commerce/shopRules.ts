// Pure rules of the shop and order pages.

/** The role a credential field's name gives it. */
export function fieldRole(field: string): string {
  if (field.endsWith('_refresh_token')) return 'refresh_token';
  if (field.endsWith('_token_expires_at')) return 'token_expires_at';
  if (field.endsWith('_access_token')) return 'access_token';
  if (field.endsWith('_app_secret') || field.endsWith('_client_secret')) return 'app_secret';
  if (field.endsWith('_app_key') || field.endsWith('_client_id')) return 'app_key';
  return field;
}

export function tokenStyle(state: string): string {
  if (state === 'ok') return 'good';
  if (state === 'expiring') return 'warning';
  if (state === 'expired' || state === 'failed') return 'error';
  return 'muted';
}

export const ORDER_STATUSES: { value: string; label: string }[] = [
  { value: 'pending_pay', label: '待付款' },
  { value: 'paid', label: '已付款 · 待发货' },
  { value: 'shipping', label: '已发货 · 运输中' },
  { value: 'delivered', label: '已签收 / 交易完成' },
  { value: 'closed', label: '交易关闭' },
  { value: 'refunding', label: '退款/售后中' },
];
export const statusLabel = (s: string): string => ORDER_STATUSES.find((x) => x.value === s)?.label ?? s;

export const ORDER_PLATFORM_LABELS: Record<string, string> = {
  mock: '演示数据',
  taobao: '淘宝 / 天猫',
  jd: '京东',
  pdd: '拼多多',
  douyin: '抖音',
  jushuitan: '聚水潭',
  inbound: '第三方订单',
};
export const orderPlatformLabel = (p: string): string => ORDER_PLATFORM_LABELS[p] ?? p;

export const PLATFORM_COLOURS: Record<string, string> = {
  taobao: '#ff5000',
  jd: '#e1251b',
  pdd: '#e02e24',
  douyin: '#161823',
  jushuitan: '#1677ff',
  mock: '#9ca3af',
  inbound: '#7c3aed',
};
export const platformColour = (p: string): string => PLATFORM_COLOURS[p] ?? '#64748b';

/** Page buttons: {1, last, current ± 1} within range, sorted, "…" before gaps, at most nine entries. */
export function pageNumbers(current: number, last: number): (number | '…')[] {
  const set = [...new Set([1, last, current - 1, current, current + 1])].filter((n) => n >= 1 && n <= last).sort((a, b) => a - b);
  const out: (number | '…')[] = [];
  set.forEach((n, i) => {
    if (i > 0 && n - set[i - 1] > 1) out.push('…');
    out.push(n);
  });
  return out.slice(0, 9);
}

export const pagesOf = (total: number, size: number): number => Math.max(1, Math.ceil(total / size));

/** Shop shown for an order: its name, the live list's name of its id, "店铺#{id}", its source, else "默认". */
export function orderShop(o: { shop_name?: string; shop_id?: number; source?: string }, names: Map<number, string>): string {
  if (o.shop_name) return o.shop_name;
  if (o.shop_id && o.shop_id > 0) return names.get(o.shop_id) ?? `店铺#${o.shop_id}`;
  return o.source || '默认';
}

/** Sync summary over several answers. */
export function syncSummary(answers: { total_added?: number; added?: number; total_updated?: number; updated?: number; failed?: number }[]): string {
  let added = 0;
  let updated = 0;
  let failed = 0;
  for (const a of answers) {
    added += a.total_added ?? a.added ?? 0;
    updated += a.total_updated ?? a.updated ?? 0;
    failed += a.failed ?? 0;
  }
  return `新增 ${added} 单 / 更新 ${updated} 单${failed ? ` / ${failed} 店失败` : ''}`;
}

export const money = (n: number | null | undefined): string => (Number(n) || 0).toFixed(2);

export function localDate8(d: Date = new Date()): string {
  return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
}
