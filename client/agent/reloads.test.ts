import { describe, it, expect, vi, afterEach } from 'vitest';
import { useConversationList } from './useConversationList';
import { useOpenConversation } from './useOpenConversation';
import type { Conversation, HistoryResponse } from './types';

/** A promise the test resolves or rejects by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const conv = (id: string, status = 'waiting'): Conversation => ({ session_id: id, status, customer_name: id });
const flush = () => new Promise<void>((r) => setTimeout(r, 0));

afterEach(() => vi.useRealTimers());

describe('list reloads', () => {
  function listWith(fetchSessions: () => Promise<Conversation[]>) {
    const deps = {
      fetchSessions: vi.fn(fetchSessions),
      fetchBriefs: vi.fn(async (ids: string[]) => Object.fromEntries(ids.map((id) => [id, { tags: ['vip'] }]))),
      setTrayBadge: vi.fn(),
      notify: vi.fn(),
      errorText: (e: unknown) => (e instanceof Error ? e.message : ''),
    };
    return { deps, list: useConversationList(deps) };
  }

  it('events during a running reload cause exactly one more reload, never overlapping', async () => {
    const calls: Array<ReturnType<typeof deferred<Conversation[]>>> = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const { deps, list } = listWith(() => {
      const d = deferred<Conversation[]>();
      calls.push(d);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      return d.promise.finally(() => inFlight--);
    });
    const first = list.reload();
    const waiters = [list.reload(), list.reload(), list.reload(true), list.reload()];
    expect(deps.fetchSessions).toHaveBeenCalledTimes(1);
    expect(list.loading.value).toBe(true);
    calls[0].resolve([conv('a')]);
    await first;
    await flush();
    expect(deps.fetchSessions).toHaveBeenCalledTimes(2);
    calls[1].resolve([conv('a', 'active'), conv('b')]);
    await Promise.all(waiters);
    expect(deps.fetchSessions).toHaveBeenCalledTimes(2);
    expect(maxInFlight).toBe(1);
    expect(list.list.value.map((c) => c.session_id)).toEqual(['a', 'b']);
    expect(deps.setTrayBadge).toHaveBeenLastCalledWith(1);
    expect(list.briefs.value.b).toEqual({ tags: ['vip'] });
    expect(list.loading.value).toBe(false);
  });

  it('a failure keeps the old list and shows the error; only a manual reload notifies', async () => {
    let fail = false;
    const { deps, list } = listWith(async () => {
      if (fail) throw new Error('服务不可用');
      return [conv('a'), conv('b', 'closed')];
    });
    await list.reload();
    fail = true;
    await list.reload();
    expect(list.list.value).toHaveLength(2);
    expect(list.error.value).toBe('服务不可用');
    expect(deps.notify).not.toHaveBeenCalled();
    await list.reload(true);
    expect(deps.notify).toHaveBeenCalledWith('刷新失败', '服务不可用');
    fail = false;
    await list.reload();
    expect(list.error.value).toBe('');
    expect(list.waitingCount.value).toBe(1);
    expect(list.closedCount.value).toBe(1);
  });

  it('an empty list clears the badges without asking for them', async () => {
    let items = [conv('a')];
    const { deps, list } = listWith(async () => items);
    await list.reload();
    items = [];
    await list.reload();
    expect(deps.fetchBriefs).toHaveBeenCalledTimes(1);
    expect(list.briefs.value).toEqual({});
    expect(deps.setTrayBadge).toHaveBeenLastCalledWith(0);
  });
});

describe('history', () => {
  const answer = (id: string, text: string): HistoryResponse => ({
    session: conv(id, 'active'),
    rating: 4,
    messages: [{ sender: 'customer', content: text }],
    members: [],
  });

  function conversation(fetchHistory: (id: string) => Promise<HistoryResponse>) {
    const deps = {
      fetchHistory: vi.fn(fetchHistory),
      alert: vi.fn(),
      errorText: (e: unknown) => (e instanceof Error ? e.message : ''),
      onOpened: vi.fn(),
    };
    return { deps, c: useOpenConversation(deps) };
  }

  it('opening A then B quickly shows only B, even when A answers last', async () => {
    const pending: Record<string, ReturnType<typeof deferred<HistoryResponse>>> = {};
    const { c } = conversation((id) => {
      pending[id] = deferred<HistoryResponse>();
      return pending[id].promise;
    });
    const a = c.open(conv('A'));
    const b = c.open(conv('B'));
    pending.B.resolve(answer('B', 'from B'));
    pending.A.resolve(answer('A', 'from A'));
    expect(await a).toBe(false);
    expect(await b).toBe(true);
    expect(c.current.value?.session_id).toBe('B');
    expect(c.current.value?.rating).toBe(4);
    expect(c.messages.value[0].content).toBe('from B');
  });

  it('a reload answer is dropped when another conversation was opened meanwhile', async () => {
    const slow = deferred<HistoryResponse>();
    let n = 0;
    const { c } = conversation(async (id) => {
      n++;
      if (n === 2) return slow.promise;
      return answer(id, `${id} ${n}`);
    });
    await c.open(conv('A'));
    const reload = c.reloadHistory();
    await c.open(conv('B'));
    slow.resolve(answer('A', 'stale A'));
    await reload;
    expect(c.current.value?.session_id).toBe('B');
    expect(c.messages.value[0].content).toBe('B 3');
  });

  it('retries after 4, 8 and 12 s, then shows the incomplete bar; a reset reload clears it', async () => {
    vi.useFakeTimers();
    let failing = false;
    const { deps, c } = conversation(async (id) => {
      if (failing) throw new Error('timeout');
      return answer(id, 'ok');
    });
    await c.open(conv('A'));
    failing = true;
    await c.reloadHistory();
    const callsAt = () => deps.fetchHistory.mock.calls.length;
    expect(callsAt()).toBe(2);
    for (const [wait, expected] of [
      [4000, 3],
      [8000, 4],
      [12000, 5],
    ] as const) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(callsAt()).toBe(expected - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(callsAt()).toBe(expected);
    }
    expect(c.incomplete.value).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(callsAt()).toBe(5);
    failing = false;
    await c.reloadHistory(true);
    expect(c.incomplete.value).toBe(false);
    expect(c.retries.value).toBe(0);
  });

  // A new message for the open conversation A reloads its history while the agent's click on B is pending.
  it.each([
    ['the reload starts after the click and answers first', 'after', ['reload', 'open']],
    ['the reload starts after the click and answers last', 'after', ['open', 'reload']],
    ['the reload started before the click and answers last', 'before', ['open', 'reload']],
    ['the reload started before the click and answers first', 'before', ['reload', 'open']],
  ] as const)('a history reload never cancels a pending open: %s', async (_name, reloadStarts, answerOrder) => {
    const pending: Array<{ id: string; d: ReturnType<typeof deferred<HistoryResponse>> }> = [];
    let manual = false;
    const { deps, c } = conversation((id) => {
      if (!manual) return Promise.resolve(answer(id, `${id} first`));
      const d = deferred<HistoryResponse>();
      pending.push({ id, d });
      return d.promise;
    });
    await c.open(conv('A'));
    manual = true;
    let reload: Promise<void> = Promise.resolve();
    if (reloadStarts === 'before') reload = c.reloadHistory();
    const opening = c.open(conv('B'));
    if (reloadStarts === 'after') reload = c.reloadHistory();
    for (const which of answerOrder) {
      const entry = pending.find((p) => p.id === (which === 'open' ? 'B' : 'A'))!;
      entry.d.resolve(answer(entry.id, `${entry.id} second`));
      await flush();
    }
    expect(await opening).toBe(true);
    await reload;
    expect(c.current.value?.session_id).toBe('B');
    expect(c.messages.value.map((m) => m.content)).toEqual(['B second']);
    expect(deps.onOpened).toHaveBeenLastCalledWith(expect.objectContaining({ session_id: 'B' }));
  });

  it('a retry is abandoned when another conversation is opened', async () => {
    vi.useFakeTimers();
    let failing = false;
    const { deps, c } = conversation(async (id) => {
      if (failing && id === 'A') throw new Error('x');
      return answer(id, 'ok');
    });
    await c.open(conv('A'));
    failing = true;
    await c.reloadHistory();
    await c.open(conv('B'));
    const calls = deps.fetchHistory.mock.calls.length;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.fetchHistory.mock.calls.length).toBe(calls);
    expect(c.incomplete.value).toBe(false);
  });

  it('a failed open alerts and keeps what was open', async () => {
    const { deps, c } = conversation(async (id) => {
      if (id === 'bad') throw new Error('');
      return answer(id, 'ok');
    });
    await c.open(conv('A'));
    await c.open(conv('bad'));
    expect(deps.alert).toHaveBeenCalledWith('打开会话失败：网络错误');
    expect(c.current.value?.session_id).toBe('A');
  });

  it('removes exactly the failed echo, by identity', async () => {
    const { c } = conversation(async (id) => answer(id, 'ok'));
    await c.open(conv('A'));
    const one = c.appendEcho({ sender: 'agent', content: 'same' });
    c.appendEcho({ sender: 'agent', content: 'same' });
    c.removeEcho(one);
    expect(c.messages.value.map((m) => m.content)).toEqual(['ok', 'same']);
    expect(c.messages.value[1]).not.toBe(one);
  });
});
