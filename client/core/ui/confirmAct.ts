import { askConfirm } from './ask';
import { failureText } from './errors';
import { showToast } from './toast';

export interface ConfirmActOptions {
  /** Question asked in the page's own dialog; the action runs only when the user agrees. Omit to act at once. */
  question?: string;
  /** Noun of the failure notice: "{what}失败：{message}"; without it the message alone is shown. */
  what?: string;
  act: () => Promise<unknown>;
  /** Runs after a successful action (typically the page's reload). */
  after?: () => unknown;
  /** Shown as a success notice after success (e.g. "密码已重置"). */
  success?: string;
}

/**
 * Ask, act, report: the one confirm-then-call-then-reload block that every list page needs.
 * Resolves true when the action ran and succeeded; a refusal of the question or a failure resolves false.
 * A failure is shown as an error notice and nothing else happens (the page keeps its state).
 */
export async function confirmAndAct(opts: ConfirmActOptions): Promise<boolean> {
  if (opts.question !== undefined && !(await askConfirm(opts.question))) return false;
  try {
    await opts.act();
  } catch (e) {
    showToast(failureText(opts.what, e), 'error');
    return false;
  }
  if (opts.success) showToast(opts.success, 'success');
  if (opts.after) await opts.after();
  return true;
}
