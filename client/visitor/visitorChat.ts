// The visitor's conversation: start or resume over HTTP, then one WebSocket that survives bad networks —
// outgoing frames wait in a small queue, reconnects back off with jitter, and messages that the service
// sends again after a reconnect are not shown twice.
import { reactive } from 'vue';
import type { ChatState, StartAnswer, StartBody } from './api';
import { text, type Lang, type TextKey } from './texts';
import { ApiError } from '../core/api';

export type Sender = 'customer' | 'ai' | 'agent' | 'system';
export type Delivery = 'pending' | 'sent' | 'failed';

export interface ChatMessage {
  key: number;
  sender: Sender;
  content: string;
  time: string;
  media_type: string;
  media_url: string;
  file_name: string;
  localId?: string;
  delivery?: Delivery;
  /** A product card an agent sent. */
  card?: VisitorCard;
}

export interface VisitorCard {
  title?: string;
  subtitle?: string;
  cover_url?: string;
  price_fen?: number | null;
  unit?: string;
  tags?: string[];
  remark?: string;
  action?: { label?: string; url?: string } | null;
}

export interface MediaFields {
  media_type: string;
  media_url: string;
  file_name: string;
}

type Frame = Record<string, unknown> & { type: string };

export const HEARTBEAT_MS = 25000;
export const ANSWER_WAIT_MS = 12000;
export const RECONNECT_DELAYS = [800, 1500, 3000, 5000, 8000, 13000, 20000, 30000];
export const REPLAY_WINDOW_MS = 2000;
export const OUTAGE_NOTICE_MS = 5000;
export const QUEUE_CAPACITY = 20;
export const TRIES_PER_FRAME = 3;
export const FLUSH_SPACING_MS = 350;
export const TYPING_EVERY_MS = 2000;
export const READ_EVERY_MS = 3000;
export const RECENT_CAPACITY = 200;
export const RATING_DELAY_MS = 400;

/** Minimal socket surface the page uses; the browser's WebSocket satisfies it. */
export interface ChatSocket {
  readonly readyState: number;
  onopen: ((ev: Event) => unknown) | null;
  onmessage: ((ev: MessageEvent) => unknown) | null;
  onclose: ((ev: CloseEvent) => unknown) | null;
  onerror: ((ev: Event) => unknown) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

const OPEN = 1;
const CONNECTING = 0;

export interface ChatDeps {
  startSession(body: StartBody): Promise<StartAnswer>;
  openSocket(sessionId: string): ChatSocket;
  storage: Storage;
  /** URL parameters of the page. */
  params: URLSearchParams;
  pageUrl: string;
  referrer: string;
  userAgent: string;
  now?: () => number;
  random?: () => number;
  /** Called after anything that should bring the newest message into view. */
  scroll?: () => void;
}

export const fingerprint = (sender: unknown, content: unknown, mediaUrl: unknown): string =>
  [sender ?? '', content ?? '', mediaUrl ?? ''].map((v) => String(v)).join('|');

const two = (n: number): string => (n < 10 ? '0' : '') + n;
export const clockTime = (ms: number): string => {
  const d = new Date(ms);
  return two(d.getHours()) + ':' + two(d.getMinutes());
};

/** Tenant as written in the URL: `company`, else `company_id`, else "1". */
export const tenantOf = (params: URLSearchParams): string => params.get('company') || params.get('company_id') || '1';

export const sessionKeyFor = (company: string): string => `qvo_session_id_c${company}`;

/**
 * A start the service refused for good (unknown tenant, refused body): retrying cannot help, so the page shows
 * the service's text instead of reconnecting for ever. Time-outs, overload and network failures stay retryable.
 */
export function isFinalStartError(e: unknown): e is ApiError {
  return e instanceof ApiError && e.status !== null && e.status >= 400 && e.status < 500 && e.status !== 408 && e.status !== 429;
}

const numberParam = (v: string | null): number | undefined => {
  if (v === null || v.trim() === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
};

export function createVisitorChat(deps: ChatDeps, lang: Lang) {
  const now = deps.now ?? (() => Date.now());
  const random = deps.random ?? Math.random;
  const tenant = tenantOf(deps.params);
  const sessionKey = sessionKeyFor(tenant);

  const ui = reactive({
    lang,
    state: 'ai' as ChatState,
    sessionId: '',
    messages: [] as ChatMessage[],
    quickQuestions: [] as string[],
    composer: '',
    agentName: '',
    agentRead: false,
    typingShown: false,
    rated: false,
    ratingOpen: false,
    reconnecting: false,
    shownAttempts: 0,
    restarting: false,
    /** The service's text when it refused to start the conversation for good; empty otherwise. */
    fatal: '',
  });

  let socket: ChatSocket | null = null;
  let generation = 0;
  let stopped = false;
  let attempts = 0;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let tooManyNoticeShown = false;
  let heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  let answerTimer: ReturnType<typeof setTimeout> | null = null;
  let replayTimer: ReturnType<typeof setTimeout> | null = null;
  let ratingTimer: ReturnType<typeof setTimeout> | null = null;
  const flushTimers = new Set<ReturnType<typeof setTimeout>>();
  let lastActivity = now();
  let outageStart = 0;
  let replayOn = false;
  let replaySet = new Set<string>();
  let recent: string[] = [];
  let queue: { frame: Frame; localId?: string; tries: number }[] = [];
  let queuedNoticeShown = false;
  // Local ids of messages written into the current socket since it last proved that the service knows the
  // conversation; a 4404 close means none of them arrived.
  let unconfirmed: string[] = [];
  let lastTyping = -Infinity;
  let lastRead = -Infinity;
  let keySeq = 0;
  let localSeq = 0;
  // Bumped by restart, language switch and leaving, so that a start answer for an abandoned round is ignored.
  let round = 0;
  let starting = false;

  const t = (key: TextKey, vars?: { a?: string; n?: number }): string => text(ui.lang, key, vars);
  const scroll = (): void => deps.scroll?.();

  function remember(fp: string): void {
    recent.push(fp);
    if (recent.length > RECENT_CAPACITY) recent.shift();
  }

  function addSystem(content: string): void {
    ui.messages.push({ key: ++keySeq, sender: 'system', content, time: '', media_type: '', media_url: '', file_name: '' });
    scroll();
  }

  function mark(localId: string | undefined, delivery: Delivery): void {
    if (!localId) return;
    const m = ui.messages.find((x) => x.localId === localId);
    if (m) m.delivery = delivery;
  }

  /** A message went into the socket: sent, and unconfirmed until the service shows it knows the conversation. */
  function markWritten(localId: string | undefined): void {
    if (!localId) return;
    mark(localId, 'sent');
    unconfirmed.push(localId);
    if (unconfirmed.length > RECENT_CAPACITY) unconfirmed.shift();
  }

  function failUnconfirmed(): void {
    for (const id of unconfirmed) mark(id, 'failed');
    unconfirmed = [];
  }

  function newLocalId(): string {
    return 'm' + now().toString(36) + (localSeq++).toString(36);
  }

  function clientId(): string {
    let id = deps.storage.getItem('qvo_client_id');
    if (!id) {
      let tail = '';
      while (tail.length < 8) tail += Math.floor(random() * 36).toString(36);
      id = 'c' + now().toString(36) + tail;
      deps.storage.setItem('qvo_client_id', id);
    }
    return id;
  }

  function startBody(): StartBody {
    const p = deps.params;
    const body: StartBody = {
      source: p.get('source') || deps.pageUrl,
      customer_phone: p.get('customer_phone') || deps.storage.getItem('customer_phone') || '',
      customer_name: p.get('customer_name') || '',
      lang: ui.lang,
      client_id: clientId(),
      session_id: deps.storage.getItem(sessionKey) || '',
      landing_page: deps.pageUrl,
      referer: deps.referrer || '',
      utm_source: p.get('utm_source') || '',
      utm_medium: p.get('utm_medium') || '',
      utm_campaign: p.get('utm_campaign') || '',
      user_agent: deps.userAgent,
    };
    const bot = numberParam(p.get('bot_id'));
    if (bot !== undefined) body.bot_id = bot;
    const company = numberParam(p.get('company') ?? p.get('company_id'));
    if (company !== undefined) body.company_id = company;
    const channel = numberParam(p.get('channel_id'));
    if (channel !== undefined && channel > 0) body.channel_id = channel;
    return body;
  }

  // ---- sending -------------------------------------------------------------------------------------------

  function trySend(frame: Frame): boolean {
    if (!socket || socket.readyState !== OPEN) return false;
    try {
      socket.send(JSON.stringify(frame));
      return true;
    } catch {
      return false;
    }
  }

  /** Every frame that must arrive (messages, transfer, rate, end) goes through here. */
  function sendFrame(frame: Frame, localId?: string): void {
    if (trySend(frame)) {
      markWritten(localId);
      return;
    }
    if (queue.length >= QUEUE_CAPACITY) mark(queue.shift()?.localId, 'failed');
    queue.push({ frame, localId, tries: 0 });
    mark(localId, 'pending');
    if (!queuedNoticeShown) {
      queuedNoticeShown = true;
      addSystem(t('msgQueued'));
    }
    retryNow();
  }

  /** Typing and read marks describe this moment only: sent when the socket is open, never queued. */
  function sendMoment(frame: Frame): void {
    trySend(frame);
  }

  function flush(): void {
    const entries = queue.splice(0, QUEUE_CAPACITY);
    queuedNoticeShown = false;
    entries.forEach((entry, i) => {
      const run = (): void => {
        if (trySend(entry.frame)) {
          markWritten(entry.localId);
          return;
        }
        entry.tries += 1;
        if (entry.tries >= TRIES_PER_FRAME) mark(entry.localId, 'failed');
        else {
          if (queue.length >= QUEUE_CAPACITY) mark(queue.shift()?.localId, 'failed');
          queue.push(entry);
        }
      };
      if (i === 0) return run();
      const timer = setTimeout(() => {
        flushTimers.delete(timer);
        run();
      }, i * FLUSH_SPACING_MS);
      flushTimers.add(timer);
    });
  }

  // ---- connection ----------------------------------------------------------------------------------------

  function stopHeartbeat(): void {
    if (heartbeatTimer) clearInterval(heartbeatTimer);
    if (answerTimer) clearTimeout(answerTimer);
    heartbeatTimer = answerTimer = null;
  }

  /** The page drops the socket itself: its close event is ignored and the loss handled here at once. */
  function dropSocket(): void {
    generation += 1;
    const old = socket;
    socket = null;
    if (old) {
      old.onopen = old.onmessage = old.onclose = old.onerror = null;
      try {
        old.close();
      } catch {
        /* already closed */
      }
    }
  }

  function startHeartbeat(): void {
    stopHeartbeat();
    heartbeatTimer = setInterval(() => {
      if (!socket || socket.readyState !== OPEN || now() - lastActivity < HEARTBEAT_MS || answerTimer) return;
      let ok = true;
      try {
        socket.send(JSON.stringify({ type: 'ping' }));
      } catch {
        ok = false;
      }
      if (!ok) return silentDeath();
      answerTimer = setTimeout(silentDeath, ANSWER_WAIT_MS);
    }, HEARTBEAT_MS);
  }

  function silentDeath(): void {
    stopHeartbeat();
    if (stopped) return;
    dropSocket();
    handleLoss();
  }

  function handleLoss(): void {
    stopHeartbeat();
    if (!outageStart) outageStart = now();
    if (replayTimer) clearTimeout(replayTimer);
    replayTimer = null;
    replaySet = new Set(recent);
    ui.reconnecting = true;
    scheduleReconnect();
  }

  function scheduleReconnect(): void {
    if (stopped || reconnectTimer) return;
    ui.reconnecting = true;
    const base = RECONNECT_DELAYS[Math.min(attempts, RECONNECT_DELAYS.length - 1)];
    const delay = base + random() * 0.4 * base;
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      attempts += 1;
      ui.shownAttempts = attempts;
      reconnect();
    }, delay);
  }

  /**
   * One reconnect round. An ended conversation is resumed on its own socket (the rating still goes there):
   * starting over would put a fresh conversation under the old transcript without the visitor asking.
   */
  function reconnect(): void {
    replayOn = true;
    if (ui.state !== 'closed' || !ui.sessionId) {
      void start(true);
      return;
    }
    try {
      connect();
    } catch {
      scheduleReconnect();
    }
  }

  function connect(): void {
    dropSocket();
    unconfirmed = [];
    const gen = generation;
    const ws = deps.openSocket(ui.sessionId);
    socket = ws;
    lastActivity = now();
    ws.onopen = () => {
      if (gen !== generation) return;
      attempts = 0;
      ui.shownAttempts = 0;
      lastActivity = now();
      ui.reconnecting = false;
      if (replayOn) {
        replayTimer = setTimeout(() => {
          replayTimer = null;
          replayOn = false;
          replaySet = new Set();
        }, REPLAY_WINDOW_MS);
        if (outageStart && now() - outageStart > OUTAGE_NOTICE_MS) addSystem(t('reconnected'));
      }
      outageStart = 0;
      startHeartbeat();
      flush();
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (gen !== generation) return;
      lastActivity = now();
      if (answerTimer) clearTimeout(answerTimer);
      answerTimer = null;
      unconfirmed = [];
      let frame: unknown;
      try {
        frame = JSON.parse(String(ev.data));
      } catch {
        return;
      }
      if (frame && typeof frame === 'object') receive(frame as Record<string, unknown>);
    };
    ws.onclose = (ev: CloseEvent) => {
      if (gen !== generation || stopped) return;
      socket = null;
      if (ev.code === 4429 && !tooManyNoticeShown) {
        // Too many windows hold this conversation open: say so once; the reconnect rounds go on
        // and succeed as soon as another window is closed.
        tooManyNoticeShown = true;
        addSystem(t('tooManyWindows'));
      }
      if (ev.code === 4404) {
        deps.storage.removeItem(sessionKey);
        failUnconfirmed();
        if (ui.state === 'closed') {
          // The ended conversation is gone: keep it on screen; "重新咨询" starts the next one.
          stopHeartbeat();
          outageStart = 0;
          replayOn = false;
          ui.reconnecting = false;
          return;
        }
      }
      handleLoss();
    };
  }

  async function start(reconnect: boolean): Promise<void> {
    const myRound = round;
    starting = true;
    let answer: StartAnswer;
    try {
      answer = await deps.startSession(startBody());
    } catch (e) {
      starting = false;
      if (myRound !== round) return;
      replayOn = false;
      if (isFinalStartError(e)) {
        ui.fatal = e.message;
        ui.reconnecting = false;
        outageStart = 0;
        return;
      }
      scheduleReconnect();
      return;
    }
    starting = false;
    if (myRound !== round) return;
    ui.fatal = '';
    ui.sessionId = String(answer.session_id);
    deps.storage.setItem(sessionKey, ui.sessionId);
    if (answer.status) ui.state = answer.status;
    ui.quickQuestions = Array.isArray(answer.quick_questions) ? answer.quick_questions.map(String) : [];
    // The welcome opens every conversation shown from the start, also a resumed one (a reload or a language
    // switch shows the conversation again from its first line); a reconnect keeps what is on screen.
    if (!reconnect && answer.welcome) addSystem(String(answer.welcome));
    stopped = false;
    try {
      connect();
      scroll();
    } catch {
      scheduleReconnect();
    }
  }

  function retryNow(): void {
    if (stopped || starting || ui.fatal) return;
    if (socket) {
      if (socket.readyState === OPEN && now() - lastActivity > HEARTBEAT_MS + ANSWER_WAIT_MS) {
        dropSocket();
        handleLoss();
        return;
      }
      if (socket.readyState === OPEN || socket.readyState === CONNECTING) return;
    }
    if (reconnectTimer) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    attempts += 1;
    ui.shownAttempts = attempts;
    reconnect();
  }

  // ---- inbound -------------------------------------------------------------------------------------------

  function openRatingLater(): void {
    if (ui.rated) return;
    if (ratingTimer) clearTimeout(ratingTimer);
    ratingTimer = setTimeout(() => {
      ratingTimer = null;
      if (!ui.rated) ui.ratingOpen = true;
    }, RATING_DELAY_MS);
  }

  function receive(f: Record<string, unknown>): void {
    const str = (v: unknown): string => (v === undefined || v === null ? '' : String(v));
    switch (f.type) {
      case 'message': {
        const sender = str(f.sender) as Sender;
        const fp = fingerprint(f.sender, f.content, f.media_url);
        if (sender === 'customer' && f.echo === true) {
          ui.typingShown = false;
          return;
        }
        if (sender === 'system') {
          addSystem(str(f.content));
          remember(fp);
        } else {
          if (replayOn && replaySet.has(fp)) return;
          ui.messages.push({
            key: ++keySeq,
            sender: (['customer', 'ai', 'agent'].includes(sender) ? sender : 'ai') as Sender,
            content: str(f.content),
            time: clockTime(now()),
            media_type: str(f.media_type),
            media_url: str(f.media_url),
            file_name: str(f.file_name),
            ...(f.card && typeof f.card === 'object' ? { card: f.card as VisitorCard } : {}),
          });
          remember(fp);
          ui.typingShown = false;
          scroll();
        }
        if (ui.state === 'active' && now() - lastRead >= READ_EVERY_MS) {
          lastRead = now();
          sendMoment({ type: 'read' });
        }
        return;
      }
      case 'typing':
        ui.typingShown = true;
        scroll();
        return;
      case 'read':
        ui.agentRead = true;
        return;
      case 'transfer_result': {
        const status = str(f.status) as ChatState;
        if (status) ui.state = status;
        if (status === 'waiting') addSystem(t('transferToAgent'));
        return;
      }
      case 'agent_joined':
        ui.state = 'active';
        ui.agentName = str(f.agent);
        addSystem(t('agentJoined', { a: ui.agentName }));
        return;
      case 'agent_ended':
      case 'session_closed':
        ui.state = 'closed';
        ui.typingShown = false;
        addSystem(t(f.type === 'agent_ended' ? 'agentEnded' : 'sessionEnded'));
        openRatingLater();
        return;
      case 'rate_ok':
        ui.rated = true;
        ui.ratingOpen = false;
        addSystem(t('rateThanks'));
        return;
      case 'error':
        // The service refused a frame (a blocked word, a text too long, too many frames, a failed save):
        // its reason is shown, or the visitor would take the message for delivered.
        if (str(f.detail)) addSystem(str(f.detail));
        return;
      default:
        return;
    }
  }

  // ---- visitor actions -----------------------------------------------------------------------------------

  function sendText(given?: string): void {
    const content = (given ?? ui.composer).trim();
    if (!content || ui.state === 'waiting' || ui.state === 'closed') return;
    const localId = newLocalId();
    ui.messages.push({
      key: ++keySeq,
      sender: 'customer',
      content,
      time: clockTime(now()),
      media_type: '',
      media_url: '',
      file_name: '',
      localId,
      delivery: 'pending',
    });
    remember(fingerprint('customer', content, ''));
    ui.composer = '';
    sendFrame({ type: 'message', content }, localId);
    lastTyping = now();
    sendMoment({ type: 'typing', typing: false });
    scroll();
  }

  function sendMedia(media: MediaFields): void {
    const localId = newLocalId();
    ui.messages.push({
      key: ++keySeq,
      sender: 'customer',
      content: media.file_name,
      time: clockTime(now()),
      ...media,
      localId,
      delivery: 'pending',
    });
    remember(fingerprint('customer', media.file_name, media.media_url));
    sendFrame({ type: 'message', content: media.file_name, ...media }, localId);
    scroll();
  }

  function resend(localId: string): void {
    const m = ui.messages.find((x) => x.localId === localId);
    if (!m || m.delivery !== 'failed') return;
    m.delivery = 'pending';
    const frame: Frame = { type: 'message', content: m.content };
    if (m.media_type && m.media_type !== 'text') Object.assign(frame, { media_type: m.media_type, media_url: m.media_url, file_name: m.file_name });
    sendFrame(frame, localId);
  }

  function composerChanged(): void {
    if (now() - lastTyping < TYPING_EVERY_MS) return;
    lastTyping = now();
    sendMoment({ type: 'typing', typing: ui.composer.length > 0 });
  }

  function transfer(): void {
    sendFrame({ type: 'transfer' });
  }

  function end(): void {
    sendFrame({ type: 'end' });
  }

  function rate(star: number, note: string): boolean {
    if (!Number.isInteger(star) || star < 1 || star > 5) return false;
    ui.rated = true;
    ui.ratingOpen = false;
    sendFrame({ type: 'rate', star, note: note.slice(0, 120) });
    return true;
  }

  /** Stops the socket and every timer and forgets the conversation shown (restart, language switch). */
  function resetRound(): void {
    round += 1;
    starting = false;
    stopped = true;
    dropSocket();
    stopHeartbeat();
    for (const timer of [reconnectTimer, replayTimer, ratingTimer]) if (timer) clearTimeout(timer);
    reconnectTimer = replayTimer = ratingTimer = null;
    flushTimers.forEach((timer) => clearTimeout(timer));
    flushTimers.clear();
    stopped = false;
    ui.messages = [];
    ui.quickQuestions = [];
    ui.state = 'ai';
    ui.typingShown = false;
    ui.rated = false;
    ui.ratingOpen = false;
    attempts = 0;
    ui.shownAttempts = 0;
    replayOn = false;
    replaySet = new Set();
    recent = [];
    queue = [];
    unconfirmed = [];
    queuedNoticeShown = false;
    outageStart = 0;
    ui.fatal = '';
    ui.reconnecting = false;
  }

  async function restart(): Promise<void> {
    if (ui.restarting) return;
    ui.restarting = true;
    deps.storage.removeItem(sessionKey);
    resetRound();
    ui.agentName = '';
    ui.agentRead = false;
    try {
      await start(false);
    } finally {
      ui.restarting = false;
    }
  }

  async function switchLang(): Promise<void> {
    ui.lang = ui.lang === 'zh' ? 'en' : 'zh';
    deps.storage.setItem('qvo_lang', ui.lang);
    resetRound();
    await start(false);
  }

  function leave(): void {
    round += 1;
    stopped = true;
    if (reconnectTimer) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    stopHeartbeat();
    for (const timer of [replayTimer, ratingTimer]) if (timer) clearTimeout(timer);
    flushTimers.forEach((timer) => clearTimeout(timer));
    flushTimers.clear();
    dropSocket();
  }

  return {
    ui,
    tenant,
    start: () => start(false),
    retryNow,
    sendText,
    sendMedia,
    resend,
    composerChanged,
    transfer,
    end,
    rate,
    restart,
    switchLang,
    leave,
  };
}

export type VisitorChat = ReturnType<typeof createVisitorChat>;
