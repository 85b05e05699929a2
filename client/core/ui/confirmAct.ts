import { failureText } from './errors';

export interface ConfirmActOptions {
  /** Blocking confirm question; the action runs only when the user agrees. Omit to act at once. */
  question?: string;
  /** Noun of the failure alert: "{what}失败：{message}"; without it the message alone is alerted. */
  what?: string;
  act: () => Promise<unknown>;
  /** Runs after a successful action (typically the page's reload). */
  after?: () => unknown;
  /** Alerted after success (e.g. "密码已重置"). */
  success?: string;
}

/**
 * Ask, act, report: the one confirm-then-call-then-reload block that every list page needs.
 * Resolves true when the action ran and succeeded; a refusal of the question or a failure resolves false.
 * A failure is alerted and nothing else happens (the page keeps its state).
 */
export async function confirmAndAct(opts: ConfirmActOptions): Promise<boolean> {
  if (opts.question !== undefined && !window.confirm(opts.question)) return false;
  try {
    await opts.act();
  } catch (e) {
    window.alert(failureText(opts.what, e));
    return false;
  }
  if (opts.success) window.alert(opts.success);
  if (opts.after) await opts.after();
  return true;
}
