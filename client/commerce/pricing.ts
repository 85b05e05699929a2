// Plan pricing and labels shared by the plan store, the registration page and the member center.
import type { Plan } from './billingApi';

export const MOBILE_UA = /Android|iPhone|iPad|iPod|Mobile|Windows Phone/i;

export function clientType(ua: string = navigator.userAgent): 'h5' | 'web' {
  return MOBILE_UA.test(ua) ? 'h5' : 'web';
}

export function isFreePlan(p: Pick<Plan, 'price_monthly' | 'price_yearly' | 'price_lifetime'>): boolean {
  return (p.price_monthly || 0) <= 0 && (p.price_yearly || 0) <= 0 && (p.price_lifetime || 0) <= 0;
}

/** Months a plan is sold for. */
export function allowedMonths(p: Plan): number[] {
  if (isFreePlan(p)) return [1];
  if ((p.price_monthly || 0) <= 0) return (p.price_yearly || 0) > 0 ? [12] : [];
  return (p.price_yearly || 0) > 0 ? [1, 3, 6, 12] : [1, 3, 6];
}

/** Price in fen of a duration. */
export function priceOf(p: Plan, months: number): number {
  if (isFreePlan(p)) return 0;
  if (months === 12 && (p.price_yearly || 0) > 0) return p.price_yearly;
  return (p.price_monthly || 0) * months;
}

export function amountDue(p: Plan, months: number, lifetime: boolean): number {
  return lifetime ? p.price_lifetime || 0 : priceOf(p, months);
}

/** "¥" + fen / 100 with two decimals. */
export function yuan2(fen: number | undefined | null): string {
  return `¥${((fen || 0) / 100).toFixed(2)}`;
}

/** Whole yuan, rounded. */
export function yuanWhole(fen: number | undefined | null): string {
  return String(Math.round((fen || 0) / 100));
}

export type Relation = 'current' | 'upgrade' | 'downgrade' | 'equal' | 'other';

export function relationOf(p: Plan | null | undefined, currentCode: string | undefined, plans: Plan[]): Relation {
  if (!p) return 'other';
  if (p.code === currentCode) return 'current';
  const current = plans.find((x) => x.code === currentCode);
  if (!current) return 'other';
  const a = p.price_monthly || 0;
  const b = current.price_monthly || 0;
  return a > b ? 'upgrade' : a < b ? 'downgrade' : 'equal';
}

export const CHANNEL_NAMES: Record<string, string> = { wxpay: '微信支付', alipay: '支付宝', huifu: '汇付天下', manual: '平台人工开通' };
export const ORDER_STATUS: Record<string, string> = { pending: '待支付', paid: '已支付', cancelled: '已取消', failed: '失败' };
export const EDITIONS: Record<string, string> = {
  free: '体验版',
  standard: '标准版',
  pro: '专业版',
  enterprise: '旗舰版',
  standalone: '独立版',
  channel: '渠道版',
};

export function channelName(code: string): string {
  return CHANNEL_NAMES[code] ?? code;
}

export function orderStatusLabel(status: string): string {
  return ORDER_STATUS[status] ?? status;
}

export function durationLabel(o: { lifetime?: boolean; months?: number }): string {
  if (o.lifetime) return '终身授权';
  if (!o.months) return '按次生效';
  return `${o.months} 个月`;
}

export function dateTime(text: string | null | undefined, length = 16): string {
  return text ? text.replace('T', ' ').slice(0, length) : '-';
}

export const MOBILE_RE = /^1[3-9]\d{9}$/;
export const EMAIL_RE = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$/;

/** Opens a cashier address in a new tab; false when there is none. */
export function openCashier(params: { alipay_url?: string; gateway_url?: string; code_url?: string }, withCodeUrl = false): boolean {
  const url = params.alipay_url || params.gateway_url || (withCodeUrl ? params.code_url : '');
  if (!url) return false;
  window.open(url, '_blank', 'noopener');
  return true;
}

/** Copies text silently; failures are ignored. */
export async function copySilently(text: string): Promise<void> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    /* fall through to the text-area way */
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  } catch {
    /* ignored */
  }
}
