import { describe, it, expect, vi, afterEach } from 'vitest';
import { ref } from 'vue';
import { createWorkbench, type WorkbenchEnv } from './workbench';
import type { AgentApi } from './api';
import type { Conversation } from './types';
import type { SocketLike } from './useAgentSocket';

/** The service as the workbench sees it: a small in-memory queue answering the real call shapes. */
function fakeService(initial: Conversation[]) {
  const sessions = initial.map((c) => ({ ...c }));
  const calls: Array<[string, unknown]> = [];
  const api = {
    sessions: vi.fn(async () => sessions.map((c) => ({ ...c }))),
    briefs: vi.fn(async () => ({})),
    history: vi.fn(async (id: string) => ({ session: { ...sessions.find((c) => c.session_id === id)! }, messages: [], members: [] })),
    accept: vi.fn(async (id: string) => {
      calls.push(['accept', id]);
      sessions.find((c) => c.session_id === id)!.status = 'active';
    }),
    close: vi.fn(async (id: string, summary: string) => {
      calls.push(['close', summary]);
      sessions.find((c) => c.session_id === id)!.status = 'closed';
    }),
    queueNext: vi.fn(async () => sessions.find((c) => c.status === 'waiting')?.session_id ?? ''),
    status: vi.fn(async () => ({ status: 'online', active_sessions: 0 })),
    setStatus: vi.fn(async () => undefined),
  };
  return { api: api as unknown as AgentApi, raw: api, sessions, calls };
}

function env(api: AgentApi): WorkbenchEnv & { alerts: string[]; trays: number[] } {
  const alerts: string[] = [];
  const trays: number[] = [];
  return {
    api,
    role: 'agent',
    uid: 7,
    nickname: '小王',
    compact: false,
    alert: (t) => alerts.push(t),
    inform: (t) => alerts.push(t),
    confirm: async () => true,
    prompt: async () => null,
    notify: () => undefined,
    setTrayBadge: (n) => trays.push(n),
    errorText: (e) => (e instanceof Error ? e.message : ''),
    socketUrl: () => 'ws://x/api/agent/ws/agent?token=t',
    createSocket: () => ({ readyState: 0, send() {}, close() {}, onopen: null, onmessage: null, onclose: null, onerror: null }) as SocketLike,
    signOut: () => undefined,
    recorder: { recording: ref(false), seconds: ref(0), start: async () => undefined, stop: async () => null, cancel: () => undefined },
    alerts,
    trays,
  };
}

afterEach(() => vi.useRealTimers());

describe('workbench actions', () => {
  it('accepting the last waiting conversation sets the tray count to 0 and reopens it as active', async () => {
    const svc = fakeService([{ session_id: 's1', status: 'waiting', unread: 3 }]);
    const e = env(svc.api);
    const wb = createWorkbench(e);
    await wb.list.reload();
    expect(e.trays).toEqual([1]);
    await wb.openConversation(wb.list.list.value[0]);
    expect(wb.list.find('s1')?.unread).toBe(0);
    await wb.accept();
    expect(e.trays[e.trays.length - 1]).toBe(0);
    expect(wb.chat.current.value?.status).toBe('active');
  });

  it.each([
    ['', '：客户询问运费'],
    ['售后问题', '售后问题：客户询问运费'],
  ])('closing with category %j sends %j, clears the text and the open conversation', async (category, summary) => {
    const svc = fakeService([{ session_id: 's1', status: 'active' }]);
    const wb = createWorkbench(env(svc.api));
    await wb.list.reload();
    await wb.openConversation(wb.list.list.value[0]);
    wb.closeCategory.value = category;
    wb.closeText.value = '客户询问运费';
    wb.closeDialogOpen.value = true;
    await wb.submitClose();
    expect(svc.calls).toEqual([['close', summary]]);
    expect(wb.closeDialogOpen.value).toBe(false);
    expect(wb.closeText.value).toBe('');
    expect(wb.closeCategory.value).toBe(category);
    expect(wb.chat.current.value).toBeNull();
    expect(wb.list.closedCount.value).toBe(1);
  });

  it('a failed close keeps the dialog open and says why', async () => {
    const svc = fakeService([{ session_id: 's1', status: 'active' }]);
    svc.raw.close.mockRejectedValueOnce(new Error('会话已结束'));
    const e = env(svc.api);
    const wb = createWorkbench(e);
    await wb.list.reload();
    await wb.openConversation(wb.list.list.value[0]);
    wb.closeText.value = 'x';
    wb.closeDialogOpen.value = true;
    await wb.submitClose();
    expect(wb.closeDialogOpen.value).toBe(true);
    expect(wb.chat.current.value?.session_id).toBe('s1');
    expect(e.alerts).toEqual(['结束会话失败：会话已结束']);
  });

  it('recommend next opens the proposed conversation on the waiting tab, or explains why not', async () => {
    const svc = fakeService([
      { session_id: 'a', status: 'active' },
      { session_id: 'w', status: 'waiting' },
    ]);
    const e = env(svc.api);
    const wb = createWorkbench(e);
    await wb.list.reload();
    wb.tab.value = 'active';
    await wb.recommendNext();
    expect(wb.tab.value).toBe('waiting');
    expect(wb.chat.current.value?.session_id).toBe('w');
    svc.sessions[1].status = 'active';
    await wb.recommendNext();
    expect(e.alerts).toEqual(['当前没有可接入的排队会话']);
    svc.raw.queueNext.mockResolvedValueOnce('gone');
    await wb.recommendNext();
    expect(e.alerts[e.alerts.length - 1]).toBe('推荐会话已接入或结束，请刷新会话列表');
  });

  it('the list follows the work: accepting moves to "进行中" with the conversation selected, counts follow', async () => {
    const svc = fakeService([
      { session_id: 's1', status: 'waiting', unread: 2 },
      { session_id: 's2', status: 'active', unread: 1 },
    ]);
    let serving = 1;
    svc.raw.status.mockImplementation(async () => ({ status: 'online', active_sessions: serving }));
    const sockets: Array<{ onmessage: ((e: { data: string }) => void) | null }> = [];
    const wb = createWorkbench({
      ...env(svc.api),
      createSocket: () => {
        const s = { readyState: 1, send() {}, close() {}, onopen: null, onmessage: null, onclose: null, onerror: null };
        sockets.push(s);
        return s as unknown as SocketLike;
      },
    });
    wb.start();
    await vi.waitFor(() => expect(wb.list.list.value).toHaveLength(2));
    expect(wb.attention.value).toBe(1 + 2 + 1);
    expect(wb.activeCount.value).toBe(1);
    await wb.openConversation(wb.list.find('s1')!);
    await wb.accept();
    expect(wb.tab.value).toBe('active');
    expect(wb.chat.current.value?.session_id).toBe('s1');
    expect(wb.activeCount.value).toBe(2);
    // "服务中 N" follows the live events, not only the start-up load
    serving = 3;
    sockets[0].onmessage?.({ data: JSON.stringify({ type: 'session_assigned', session_id: 'x' }) });
    await vi.waitFor(() => expect(wb.activeSessions.value).toBe(3));
    wb.stop();
  });

  it('a reload of the page reopens the conversation that was open, under its tab', async () => {
    const svc = fakeService([
      { session_id: 's1', status: 'waiting' },
      { session_id: 's2', status: 'active' },
    ]);
    let remembered: string | null = null;
    const openMemory = { get: () => remembered, set: (id: string | null) => void (remembered = id) };
    const first = createWorkbench({ ...env(svc.api), openMemory });
    await first.list.reload();
    await first.openConversation(first.list.find('s2')!);
    expect(remembered).toBe('s2');
    const second = createWorkbench({ ...env(svc.api), openMemory });
    second.start();
    await vi.waitFor(() => expect(second.chat.current.value?.session_id).toBe('s2'));
    expect(second.tab.value).toBe('active');
    second.closeText.value = 'done';
    await second.submitClose();
    expect(remembered).toBeNull();
    second.stop();
  });

  it('the compact layout shows the chat pane on open and the list again after a close', async () => {
    const svc = fakeService([{ session_id: 's1', status: 'active' }]);
    const wb = createWorkbench({ ...env(svc.api), compact: true });
    await wb.list.reload();
    expect(wb.pane.value).toBe('list');
    await wb.openConversation(wb.list.list.value[0]);
    expect(wb.pane.value).toBe('chat');
    wb.closeText.value = 'done';
    await wb.submitClose();
    expect(wb.pane.value).toBe('list');
  });

  it('reloads the list every 5 s while shown and stops when left', async () => {
    vi.useFakeTimers();
    const svc = fakeService([]);
    const wb = createWorkbench(env(svc.api));
    wb.start();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(svc.raw.sessions).toHaveBeenCalledTimes(4);
    wb.stop();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(svc.raw.sessions).toHaveBeenCalledTimes(4);
  });
});
