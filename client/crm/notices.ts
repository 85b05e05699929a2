// The in-app notices of the signed-in user: their labels and where each one leads.
import type { Notice } from './api';

export const NOTICE_KINDS: Record<string, string> = {
  deal_expiring: '成交到期',
  ticket_overdue: '工单超时',
};
export const noticeKindLabel = (kind: string): string => NOTICE_KINDS[kind] ?? '通知';

/** Where the bell sits: the admin frame (pages by address) or the workbench (its own dialogs). */
export type NoticePlace = 'admin' | 'workbench';

/** What opening a notice does: go to an admin page, open the workbench's deals dialog, or nothing. */
export type NoticeTarget = { path: string } | { dialog: 'deals'; dealId: number } | null;

export function noticeTarget(n: Pick<Notice, 'kind' | 'ref_id'>, place: NoticePlace, role: string): NoticeTarget {
  const admin = role === 'admin';
  if (n.kind === 'deal_expiring' && n.ref_id > 0) {
    // An agent follows their deals in the workbench; the deals page is the administrators'.
    if (place === 'workbench' || !admin) return { dialog: 'deals', dealId: n.ref_id };
    return { path: `/admin/deals?deal=${n.ref_id}` };
  }
  if (n.kind === 'ticket_overdue' && n.ref_id > 0 && admin) return { path: `/admin/tickets?ticket=${n.ref_id}` };
  return null;
}

/** A positive whole number from a route query value, else 0. */
export function queryId(value: unknown): number {
  const text = Array.isArray(value) ? value[0] : value;
  const n = Number(text);
  return typeof text === 'string' && /^\d+$/.test(text) && n > 0 ? n : 0;
}
