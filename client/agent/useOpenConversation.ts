import { ref, shallowRef } from 'vue';
import type { Conversation, HistoryResponse, Message, Participant, VisitTrack } from './types';

export const HISTORY_RETRY_STEP_MS = 4000;
export const HISTORY_MAX_RETRIES = 3;

export interface OpenConversationDeps {
  fetchHistory(id: string): Promise<HistoryResponse>;
  alert(text: string): void;
  errorText(e: unknown): string;
  /** After a conversation was opened (hints, layout, unread reset, scrolling, aids). */
  onOpened?(conversation: Conversation): void;
  /** After any successful history load (scrolling, aids). */
  onHistory?(conversation: Conversation): void;
}

/**
 * The open conversation and its history. Opening and reloading keep separate sequence numbers: only the latest
 * open applies, and a plain reload of the shown conversation never cancels an open that is still pending (the
 * agent's click wins over an event for the old conversation). A reload answer applies only while it is the
 * latest reload and the same conversation is open. A failing reload retries after 4, 8 and
 * 12 s and then shows the incomplete-history bar.
 */
export function useOpenConversation(deps: OpenConversationDeps) {
  const current = ref<Conversation | null>(null);
  const messages = ref<Message[]>([]);
  const members = ref<Participant[]>([]);
  const track = shallowRef<VisitTrack | null>(null);
  const retries = ref(0);
  const incomplete = ref(false);

  let openSeq = 0;
  let reloadSeq = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;

  function cancelRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  async function open(record: Conversation): Promise<boolean> {
    const mine = ++openSeq;
    let res: HistoryResponse;
    try {
      res = await deps.fetchHistory(record.session_id);
    } catch (e) {
      if (mine === openSeq) deps.alert(`打开会话失败：${deps.errorText(e) || '网络错误'}`);
      return false;
    }
    if (mine !== openSeq) return false;
    // Reloads still in flight belong to what was shown before this answer.
    reloadSeq++;
    const session = res?.session ?? record;
    current.value = { ...session, rating: res?.rating ?? null, rating_note: res?.rating_note ?? '' };
    messages.value = Array.isArray(res?.messages) ? res.messages : [];
    members.value = Array.isArray(res?.members) ? res.members : [];
    track.value = res?.track ?? null;
    cancelRetry();
    retries.value = 0;
    incomplete.value = false;
    deps.onOpened?.(current.value);
    return true;
  }

  async function reloadHistory(reset = false): Promise<void> {
    const open = current.value;
    if (!open) return;
    cancelRetry();
    if (reset) retries.value = 0;
    const id = open.session_id;
    const mine = ++reloadSeq;
    try {
      const res = await deps.fetchHistory(id);
      if (mine !== reloadSeq || current.value?.session_id !== id) return;
      messages.value = Array.isArray(res?.messages) ? res.messages : [];
      track.value = res?.track ?? null;
      retries.value = 0;
      incomplete.value = false;
      deps.onHistory?.(current.value);
    } catch {
      if (mine !== reloadSeq || current.value?.session_id !== id) return;
      retries.value += 1;
      if (retries.value > HISTORY_MAX_RETRIES) {
        incomplete.value = true;
        return;
      }
      retryTimer = setTimeout(() => {
        retryTimer = null;
        if (current.value?.session_id === id) void reloadHistory(false);
      }, HISTORY_RETRY_STEP_MS * retries.value);
    }
  }

  /** Clears the open conversation (after a successful close). Pending answers are dropped. */
  function clear(): void {
    openSeq++;
    reloadSeq++;
    cancelRetry();
    current.value = null;
    messages.value = [];
    members.value = [];
    track.value = null;
    retries.value = 0;
    incomplete.value = false;
  }

  /** Local echo of a message being sent; returns the stored object for removal. */
  function appendEcho(message: Message): Message {
    messages.value.push(message);
    return messages.value[messages.value.length - 1];
  }

  function removeEcho(echo: Message): void {
    const i = messages.value.indexOf(echo);
    if (i >= 0) messages.value.splice(i, 1);
  }

  return {
    current,
    messages,
    members,
    track,
    retries,
    incomplete,
    open,
    reloadHistory,
    clear,
    appendEcho,
    removeEcho,
    stop: cancelRetry,
  };
}

export type OpenConversation = ReturnType<typeof useOpenConversation>;
