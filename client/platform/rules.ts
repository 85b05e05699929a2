// Pure rules of the platform pages: labels, money and rate texts, plan durations, preview addresses.
import type { PlanBrief } from './api';

export const TENANT_STATUS: Record<string, string> = { enabled: '启用', disabled: '停用', pending: '待审核' };
export const SUB_STATUS: Record<string, string> = { enabled: '正常', pending: '待开通', disabled: '已停用' };
export const WITHDRAWAL_STATUS: Record<string, { label: string; tone: 'amber' | 'green' | 'grey' }> = {
  pending: { label: '待审核', tone: 'amber' },
  approved: { label: '已通过', tone: 'green' },
  paid: { label: '已打款', tone: 'green' },
  rejected: { label: '已拒绝', tone: 'grey' },
};
export const EDITION_LABEL: Record<string, string> = {
  free: '体验版',
  standard: '标准版',
  pro: '专业版',
  enterprise: '旗舰版',
  standalone: '独立版',
  channel: '渠道版',
};

/** Fen as yuan with two decimals. */
export const yuan2 = (fen: number): string => (Number(fen || 0) / 100).toFixed(2);
/** Fen as whole yuan. */
export const yuan0 = (fen: number): string => String(Math.floor(Number(fen || 0) / 100));
/** Yuan typed by a user as fen, rounded (12.345 → 1235). */
export const toFen = (yuan: string | number): number => Math.round(Number(yuan) * 100 + 1e-9);

export const discountText = (rate: number): string => (rate >= 1000 ? '原价' : `${(rate / 100).toFixed(1)} 折`);
export const commissionText = (rate: number): string => `${(rate / 10).toFixed(1)}%`;

/** "2026-05-01T08:30:00" → "2026-05-01 08:30" (n = 16) or "2026-05-01" (n = 10); "-" when empty. */
export function timeText(value: string | null | undefined, n = 16): string {
  if (!value) return '-';
  return value.replace('T', ' ').slice(0, n);
}

/** The service's UTC time shown in the local date-and-time input, and back. */
export function utcToLocalInput(value: string): string {
  if (!value) return '';
  const d = new Date(value.endsWith('Z') ? value : `${value}Z`);
  if (Number.isNaN(d.getTime())) return value.slice(0, 16);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
export function localInputToUtc(value: string): string | null {
  if (!value) return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

/** Plan name by code from the catalogue, else the code, else "-". */
export function planName(code: string, plans: readonly PlanBrief[]): string {
  if (!code) return '-';
  return plans.find((p) => p.code === code)?.name || code;
}

export interface Durations {
  months: number[];
  lifetime: boolean;
}
/** Durations a plan allows: 1, 3, 6 months with a monthly price, 12 with a yearly price, lifetime with a lifetime price. */
export function durationsOf(plan: PlanBrief | undefined): Durations {
  const months: number[] = [];
  if (plan?.price_monthly) months.push(1, 3, 6);
  if (plan?.price_yearly) months.push(12);
  return { months, lifetime: Boolean(plan?.price_lifetime) };
}
export const isFreePlan = (plan: PlanBrief | undefined): boolean =>
  !plan || (!plan.price_monthly && !plan.price_yearly && !plan.price_lifetime);

/** The preset duration of a plan grant. */
export function presetDuration(plan: PlanBrief | undefined): { months: number; lifetime: boolean } {
  const d = durationsOf(plan);
  if (isFreePlan(plan) || (d.lifetime && d.months.length === 0))
    return { months: 12, lifetime: d.lifetime && d.months.length === 0 };
  return { months: d.months.includes(12) ? 12 : (d.months[0] ?? 12), lifetime: false };
}

/** Preview address of a site page: base without trailing slashes, "/en/" for English, the file name, ".html". */
export const DEFAULT_SITE_BASE = 'http://127.0.0.1:8081';
export function previewUrl(base: string, pageKey: string, lang: string): string {
  const file = pageKey.replace(/^(zh|en)_/, '');
  return `${(base || DEFAULT_SITE_BASE).replace(/\/+$/, '')}${lang === 'en' ? '/en/' : '/'}${file}.html`;
}

/** Swaps an entry with its neighbour; nothing at either end. */
export function moved<T>(list: readonly T[], index: number, step: -1 | 1): T[] {
  const target = index + step;
  const out = [...list];
  if (index < 0 || index >= list.length || target < 0 || target >= list.length) return out;
  [out[index], out[target]] = [out[target], out[index]];
  return out;
}
