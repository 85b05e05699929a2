import { ref, shallowRef, computed } from 'vue';
import type { Conversation, ConversationBrief } from './types';

export interface ListDeps {
  fetchSessions(): Promise<Conversation[]>;
  fetchBriefs(ids: string[]): Promise<Record<string, ConversationBrief>>;
  /** Tray tooltip count of waiting conversations (a no-op outside the desktop host). */
  setTrayBadge(count: number): void;
  notify(title: string, body: string): void;
  errorText(e: unknown): string;
}

/**
 * The conversation list. Reloads are coalesced: while one runs, any number of further requests produce
 * exactly one more reload after it, so requests never overlap and never pile up.
 */
export function useConversationList(deps: ListDeps) {
  const list = shallowRef<Conversation[]>([]);
  const briefs = shallowRef<Record<string, ConversationBrief>>({});
  const loading = ref(false);
  const error = ref('');
  const waitingCount = computed(() => list.value.filter((c) => c.status === 'waiting').length);
  const closedCount = computed(() => list.value.filter((c) => c.status === 'closed').length);

  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  let queuedManual = false;

  async function loadBriefs(items: Conversation[]): Promise<void> {
    if (items.length === 0) {
      briefs.value = {};
      return;
    }
    try {
      briefs.value = await deps.fetchBriefs(items.map((c) => c.session_id));
    } catch {
      /* keep the old badges */
    }
  }

  async function load(manual: boolean): Promise<void> {
    loading.value = true;
    try {
      const items = await deps.fetchSessions();
      list.value = items;
      error.value = '';
      deps.setTrayBadge(items.filter((c) => c.status === 'waiting').length);
      await loadBriefs(items);
    } catch (e) {
      const text = deps.errorText(e) || '网络异常，请稍后重试';
      error.value = text;
      if (manual) deps.notify('刷新失败', text);
    } finally {
      loading.value = false;
    }
  }

  function run(manual: boolean): Promise<void> {
    const p: Promise<void> = load(manual).finally(() => {
      if (running === p) running = null;
    });
    running = p;
    return p;
  }

  /** Resolves when a reload that started after this call has finished. */
  function reload(manual = false): Promise<void> {
    if (!running) return run(manual);
    queuedManual = queuedManual || manual;
    if (!queued) {
      queued = running.then(() => {
        queued = null;
        const m = queuedManual;
        queuedManual = false;
        return run(m);
      });
    }
    return queued;
  }

  function find(id: string): Conversation | undefined {
    return list.value.find((c) => c.session_id === id);
  }

  /** Local unread reset of an opened row; the next reload brings the service's value. */
  function markRead(id: string): void {
    const row = find(id);
    if (!row || !row.unread) return;
    list.value = list.value.map((c) => (c.session_id === id ? { ...c, unread: 0 } : c));
  }

  return { list, briefs, loading, error, waitingCount, closedCount, reload, find, markRead };
}

export type ConversationList = ReturnType<typeof useConversationList>;
