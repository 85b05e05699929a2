// Test helper for pages that ask, confirm and report through the kit: answers askConfirm / askText from
// queues, records every toast, and records any call of the browser's own alert / confirm / prompt (which
// no page may use) so that a test can require the list to stay empty.
import { watch, type WatchStopHandle } from 'vue';
import { vi } from 'vitest';
import { openQuestion } from './ask';
import { toasts, type Toast } from './toast';

export interface KitLog {
  /** Texts of every toast raised, in order. */
  toasts: string[];
  /** Texts of the error toasts only. */
  errors: string[];
  /** Texts of the yes/no questions asked. */
  confirms: string[];
  prompts: { message: string; initial: string }[];
  /** Calls of window.alert / confirm / prompt, as "kind: message"; pages must leave this empty. */
  browserDialogs: string[];
}

let stopWatching: WatchStopHandle[] = [];

/**
 * Drives the kit for one test: confirm answers come from `confirm` (true once it runs out), prompt answers
 * from `prompt` (dismissed once it runs out). With `byHand` questions are only recorded and left open for a
 * mounted AskHost to answer through its buttons. Calling it again starts a fresh log.
 */
export function driveKit(
  answers: { confirm?: boolean[]; prompt?: (string | null)[]; byHand?: boolean } = {},
): KitLog {
  stopWatching.forEach((stop) => stop());
  openQuestion().value?.answer(null);
  toasts().value = [];
  const log: KitLog = { toasts: [], errors: [], confirms: [], prompts: [], browserDialogs: [] };
  const confirms = [...(answers.confirm ?? [])];
  const prompts = [...(answers.prompt ?? [])];
  const seen = new Set<number>();
  const record = (t: Toast): void => {
    if (seen.has(t.id)) return;
    seen.add(t.id);
    log.toasts.push(t.text);
    if (t.kind === 'error') log.errors.push(t.text);
  };
  stopWatching = [
    watch(toasts(), (list) => list.forEach(record), { flush: 'sync' }),
    watch(
      openQuestion(),
      (q) => {
        if (!q) return;
        let answer: boolean | string | null;
        if (q.kind === 'confirm') {
          log.confirms.push(q.text);
          answer = confirms.length ? confirms.shift()! : true;
        } else {
          log.prompts.push({ message: q.text, initial: q.initial });
          answer = prompts.length ? prompts.shift()! : null;
        }
        if (answers.byHand) return;
        // Answered after the asking call returns, as a user's click would be.
        void Promise.resolve().then(() => q.answer(answer));
      },
      { flush: 'sync' },
    ),
  ];
  for (const kind of ['alert', 'confirm', 'prompt'] as const) {
    vi.stubGlobal(kind, (m?: unknown) => {
      log.browserDialogs.push(`${kind}: ${String(m)}`);
      return kind === 'confirm' ? false : null;
    });
  }
  return log;
}
