// Which service dialog of the workbench is open, and the small pure rules they share.
import { ref } from 'vue';

export type DialogName = 'orders' | 'cards' | 'skills' | 'deals' | 'board' | null;

export const openDialog = ref<DialogName>(null);

export const PLATFORM_LABELS: Record<string, string> = {
  taobao: '淘宝/天猫',
  jd: '京东',
  pdd: '拼多多',
  douyin: '抖音',
  mock: '演示',
  inbound: '第三方订单',
};
export const platformLabel = (code: string): string => PLATFORM_LABELS[code] ?? code;

export function statusStyle(status: string): string {
  if (status === 'pending_pay' || status === 'paid') return 'waiting';
  if (status === 'closed') return 'closed';
  if (status === 'refunding') return 'warning';
  return 'active';
}

export const yuan = (n: number | null | undefined): string => `¥${(Number(n) || 0).toFixed(2)}`;

/** The channel of a conversation id "prefix:17:rest" (three parts, digits in the middle), else none. */
export function channelOfSession(id: string): number | undefined {
  const parts = id.split(':');
  if (parts.length !== 3 || !/^\d+$/.test(parts[1])) return undefined;
  return Number(parts[1]);
}

export const PRODUCT_TYPES: { value: string; label: string }[] = [
  { value: '', label: '全部' },
  { value: 'goods', label: '商品' },
  { value: 'service', label: '服务' },
  { value: 'promo', label: '营销' },
  { value: 'doc', label: '报告' },
];
export const typeLabel = (t: string): string => PRODUCT_TYPES.find((x) => x.value === t && t)?.label ?? '产品';

/** The renewal date proposed for a deal: the same month and day a year later (29 February → 1 March). */
export function nextYear(date: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '');
  if (!m) return '';
  const y = Number(m[1]) + 1;
  let mo = Number(m[2]);
  let d = Number(m[3]);
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  if (mo === 2 && d === 29 && !leap) {
    mo = 3;
    d = 1;
  }
  return `${y}-${String(mo).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}
