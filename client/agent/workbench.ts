import { ref, computed, nextTick, inject, type InjectionKey } from 'vue';
import { useConversationList } from './useConversationList';
import { useOpenConversation } from './useOpenConversation';
import { useChatHints } from './useChatHints';
import { useSeating } from './useSeating';
import { useComposer } from './useComposer';
import { createAgentSocket, type SocketLike } from './useAgentSocket';
import { handleAgentEvent } from './socketEvents';
import { useCustomerPanel } from './panel/useCustomerPanel';
import { panelApi as servicePanelApi, type PanelApi } from './panel/panelApi';
import type { AgentApi } from './api';
import type { Conversation } from './types';
import type { VoiceRecorder } from '../core/media';

export type Tab = 'waiting' | 'active' | 'closed';

/** Everything the workbench talks to; the page passes the real ones. */
export interface WorkbenchEnv {
  api: AgentApi;
  /** Customer panel and reply aids (default: the service's). */
  panelApi?: PanelApi;
  role: string;
  uid: number;
  nickname: string;
  compact: boolean;
  /** Tells the user that something failed (the page's error toast). */
  alert(text: string): void;
  /** Tells the user something that is not a failure (the page's toast). */
  inform(text: string): void;
  /** Asks in the page's own dialog. */
  confirm(text: string): Promise<boolean>;
  prompt(text: string, initial: string): Promise<string | null>;
  notify(title: string, body: string): void;
  setTrayBadge(count: number): void;
  errorText(e: unknown): string;
  socketUrl(): string;
  createSocket(url: string): SocketLike;
  signOut(): void;
  recorder: VoiceRecorder;
  /** Where the open conversation is remembered across a reload of the page (one per tab). */
  openMemory?: { get(): string | null; set(id: string | null): void };
}

/** Events after which the service's count of conversations in service may have changed. */
const SERVING_EVENTS = new Set(['session_assigned', 'session_closed', 'session_taken', 'party_invited', 'party_removed']);

/** Builds the workbench's state and operations; the page starts it when shown and stops it when left. */
export function createWorkbench(env: WorkbenchEnv) {
  const tab = ref<Tab>('waiting');
  const pane = ref<'list' | 'chat'>('list');
  const messageArea = ref<HTMLElement | null>(null);
  const agentStatus = ref('offline');
  const activeSessions = ref(0);
  const recommending = ref(false);
  const closeDialogOpen = ref(false);
  const closeCategory = ref('');
  const closeText = ref('');
  const closing = ref(false);

  const list = useConversationList({
    fetchSessions: () => env.api.sessions(),
    fetchBriefs: (ids) => env.api.briefs(ids),
    setTrayBadge: env.setTrayBadge,
    notify: env.notify,
    errorText: env.errorText,
  });
  const hints = useChatHints();

  function scrollToBottom(): void {
    void nextTick(() => {
      const el = messageArea.value;
      if (el) el.scrollTop = el.scrollHeight;
    });
  }

  const chat = useOpenConversation({
    fetchHistory: (id) => env.api.history(id),
    alert: env.alert,
    errorText: env.errorText,
    onOpened(c) {
      env.openMemory?.set(c.session_id);
      hints.reset();
      if (env.compact) pane.value = 'chat';
      list.markRead(c.session_id);
      scrollToBottom();
      void panel.onOpened(c);
    },
    onHistory: () => {
      scrollToBottom();
      panel.onHistory();
    },
  });

  const seating = useSeating({
    current: chat.current,
    members: chat.members,
    role: env.role,
    uid: env.uid,
    nickname: env.nickname,
    participants: (id) => env.api.participants(id),
    add: (id, userId) => env.api.addParticipant(id, userId),
    remove: (id, userId) => env.api.removeParticipant(id, userId),
    join: (id) => env.api.join(id),
    leave: (id) => env.api.leave(id),
    colleagues: () => env.api.colleagues(),
    reloadList: () => list.reload(),
    alert: env.alert,
    confirm: env.confirm,
    errorText: env.errorText,
  });

  const composer = useComposer({
    current: chat.current,
    appendEcho: chat.appendEcho,
    removeEcho: chat.removeEcho,
    scrollToBottom,
    sendMessage: (body) => env.api.sendMessage(body),
    upload: (file, name, onProgress) => env.api.upload(file, name, onProgress),
    alert: env.alert,
    errorText: env.errorText,
    recorder: env.recorder,
    onTextSent: () => panel.onTextSent(),
  });

  const panel = useCustomerPanel({
    api: env.panelApi ?? servicePanelApi,
    role: env.role,
    current: chat.current,
    messages: chat.messages,
    composerText: composer.text,
    alert: env.alert,
    errorText: env.errorText,
  });

  function openFromList(id: string): void {
    const record = list.find(id);
    if (record) void chat.open(record);
  }

  const socket = createAgentSocket({
    url: env.socketUrl,
    createSocket: env.createSocket,
    onFrame: (frame) => {
      if (SERVING_EVENTS.has(frame.type)) void loadStatus();
      handleAgentEvent(frame, {
        openId: () => chat.current.value?.session_id ?? null,
        customerName: (id) => list.find(id)?.customer_name,
        notify: env.notify,
        reloadList: () => list.reload(),
        reloadHistory: () => void chat.reloadHistory(false),
        reloadParticipants: () => void seating.reloadParticipants(),
        openFromList,
        setVisitorTyping: hints.setVisitorTyping,
        setVisitorRead: hints.setVisitorRead,
        setPeerTyping: hints.setPeerTyping,
      });
    },
    onRecovered: () => {
      void list.reload();
      void chat.reloadHistory(true);
    },
    onSignOut: env.signOut,
  });

  const shownConversations = computed(() => list.list.value.filter((c) => c.status === tab.value));
  const activeCount = computed(() => list.list.value.filter((c) => c.status === 'active').length);
  /** What waits for the agent: queued conversations and unread messages (the tab title shows it). */
  const attention = computed(
    () => list.waitingCount.value + list.list.value.reduce((n, c) => n + (c.status === 'closed' ? 0 : Number(c.unread) || 0), 0),
  );

  async function loadStatus(): Promise<void> {
    try {
      const s = await env.api.status();
      agentStatus.value = s.status || 'offline';
      activeSessions.value = Number(s.active_sessions) || 0;
    } catch {
      /* keep what is shown */
    }
  }

  async function changeStatus(value: string): Promise<void> {
    agentStatus.value = value;
    try {
      await env.api.setStatus(value);
    } catch (e) {
      env.alert(`状态切换失败：${env.errorText(e)}`);
    }
    await loadStatus();
  }

  /** Opens the same conversation again, with its fresh record from the list when the list holds it. */
  async function reopen(id: string): Promise<void> {
    await list.reload();
    const fresh = list.find(id) ?? chat.current.value;
    if (fresh) await chat.open(fresh);
  }

  /** After accepting or taking over, the list follows: "进行中" with the conversation selected. */
  async function takeUp(id: string): Promise<void> {
    await reopen(id);
    tab.value = 'active';
    void loadStatus();
  }

  /** After a reload of the page: the conversation that was open, under its tab, when the list still holds it. */
  async function restoreOpen(): Promise<void> {
    const id = env.openMemory?.get();
    const record = id ? list.find(id) : undefined;
    if (!record || chat.current.value) return;
    if (record.status === 'waiting' || record.status === 'active' || record.status === 'closed') tab.value = record.status;
    await chat.open(record);
  }

  async function accept(): Promise<void> {
    const open = chat.current.value;
    if (!open) return;
    try {
      await env.api.accept(open.session_id);
    } catch (e) {
      env.alert(`接入失败：${env.errorText(e)}`);
      return;
    }
    await takeUp(open.session_id);
  }

  async function takeover(): Promise<void> {
    const open = chat.current.value;
    if (!open) return;
    if (!(await env.confirm('确认强制接管该会话？原坐席将收到「会话被接走」通知。'))) return;
    try {
      await env.api.takeover(open.session_id);
    } catch (e) {
      env.alert(`接管失败：${env.errorText(e)}`);
      return;
    }
    await takeUp(open.session_id);
  }

  async function invite(): Promise<void> {
    const open = chat.current.value;
    if (!open) return;
    const answer = await env.prompt('请输入要主动发送给访客的消息：', '您好，请问有什么可以帮您？');
    const content = (answer ?? '').trim();
    if (!content) return;
    try {
      await env.api.invite(open.session_id, content);
    } catch (e) {
      env.alert(`发送失败：${env.errorText(e)}`);
    }
  }

  async function submitClose(): Promise<void> {
    const open = chat.current.value;
    if (!open || !closeText.value.trim() || closing.value) return;
    closing.value = true;
    try {
      await env.api.close(open.session_id, `${closeCategory.value}：${closeText.value}`);
    } catch (e) {
      env.alert(`结束会话失败：${env.errorText(e)}`);
      return;
    } finally {
      closing.value = false;
    }
    closeDialogOpen.value = false;
    closeText.value = '';
    chat.clear();
    env.openMemory?.set(null);
    void loadStatus();
    hints.reset();
    if (env.compact) pane.value = 'list';
    await list.reload();
  }

  async function recommendNext(): Promise<void> {
    if (recommending.value) return;
    recommending.value = true;
    try {
      const id = await env.api.queueNext();
      if (!id) {
        env.inform('当前没有可接入的排队会话');
        return;
      }
      let record = list.find(id);
      if (!record) {
        await list.reload();
        record = list.find(id);
      }
      if (!record) {
        env.alert('推荐会话已接入或结束，请刷新会话列表');
        return;
      }
      tab.value = 'waiting';
      await chat.open(record);
    } catch (e) {
      env.alert(`智能推荐失败：${env.errorText(e)}`);
    } finally {
      recommending.value = false;
    }
  }

  let listTimer: ReturnType<typeof setInterval> | null = null;

  function start(): void {
    void list.reload().then(restoreOpen);
    socket.start();
    void loadStatus();
    void panel.loadOnce();
    listTimer = setInterval(() => void list.reload(), 5000);
  }

  function stop(): void {
    if (listTimer !== null) clearInterval(listTimer);
    listTimer = null;
    chat.stop();
    hints.stop();
    socket.stop();
    env.recorder.cancel();
  }

  function reconnectNow(): void {
    socket.reconnectNow();
    void list.reload(true);
  }

  return {
    env,
    tab,
    pane,
    messageArea,
    agentStatus,
    activeSessions,
    recommending,
    closeDialogOpen,
    closeCategory,
    closeText,
    closing,
    list,
    chat,
    hints,
    seating,
    composer,
    panel,
    socket,
    shownConversations,
    activeCount,
    attention,
    openConversation: (c: Conversation) => chat.open(c),
    changeStatus,
    accept,
    takeover,
    invite,
    submitClose,
    recommendNext,
    reconnectNow,
    start,
    stop,
  };
}

export type Workbench = ReturnType<typeof createWorkbench>;
export const WORKBENCH_KEY: InjectionKey<Workbench> = Symbol('workbench');

export function useWorkbench(): Workbench {
  const wb = inject(WORKBENCH_KEY);
  if (!wb) throw new Error('workbench context missing');
  return wb;
}
