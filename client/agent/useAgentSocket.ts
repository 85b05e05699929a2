import { ref, type Ref } from 'vue';

export const HEARTBEAT_MS = 20_000;
export const ANSWER_WAIT_MS = 10_000;
export const RECONNECT_DELAYS_MS = [1000, 2000, 3000, 5000, 8000, 13_000, 20_000, 30_000] as const;
/** Failed reconnects after which an abnormal close (1006) means the sign-in is no longer valid. */
export const SIGN_OUT_AFTER_FAILURES = 5;

export type ConnectionState = 'connecting' | 'online' | 'offline';

/** An inbound frame: a JSON object with a string `type`. */
export interface AgentFrame {
  type: string;
  [field: string]: unknown;
}

/** The part of a WebSocket the channel uses (the browser's, or a test double). */
export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
}

const CONNECTING = 0;
const OPEN = 1;

export interface AgentSocketDeps {
  /** Full socket address, built afresh for every connection. */
  url(): string;
  createSocket(url: string): SocketLike;
  /** Every frame except `pong`. */
  onFrame(frame: AgentFrame): void;
  /** An open that ends an outage or a manual reconnect: fetch what was missed. */
  onRecovered(): void;
  /** Six failed connections in a row, the last one abnormal. */
  onSignOut(): void;
  random?: () => number;
  /** Where visibility changes are watched; the page's document by default. */
  visibilityTarget?: Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;
}

export interface AgentSocket {
  state: Ref<ConnectionState>;
  /** Failure count copied for the offline bar. */
  shownRetries: Ref<number>;
  start(): void;
  stop(): void;
  /** "立即重连": drop the current socket and connect at once. */
  reconnectNow(): void;
}

/** Delay before reconnect number `failures` (1-based), without the random lengthening. */
export function baseDelay(failures: number): number {
  return RECONNECT_DELAYS_MS[Math.min(Math.max(failures, 1) - 1, RECONNECT_DELAYS_MS.length - 1)];
}

/**
 * The workbench's live channel. Receives events, sends only pings on a silent line, reconnects with growing
 * delays and signs out when the service keeps refusing the token.
 */
export function createAgentSocket(deps: AgentSocketDeps): AgentSocket {
  const random = deps.random ?? Math.random;
  const state = ref<ConnectionState>('connecting');
  const shownRetries = ref(0);
  let socket: SocketLike | null = null;
  let failures = 0;
  let lastActivity = 0;
  let heartbeat: ReturnType<typeof setInterval> | null = null;
  let answerTimer: ReturnType<typeof setTimeout> | null = null;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  let visibilityTarget: AgentSocketDeps['visibilityTarget'] | null = null;

  function stopHeartbeat(): void {
    if (heartbeat !== null) clearInterval(heartbeat);
    if (answerTimer !== null) clearTimeout(answerTimer);
    heartbeat = null;
    answerTimer = null;
  }

  function cancelReconnect(): void {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }

  function safeClose(ws: SocketLike): void {
    try {
      ws.close();
    } catch {
      /* already closed */
    }
  }

  function startHeartbeat(ws: SocketLike): void {
    stopHeartbeat();
    lastActivity = Date.now();
    heartbeat = setInterval(() => {
      if (ws !== socket || ws.readyState !== OPEN) return;
      if (Date.now() - lastActivity < HEARTBEAT_MS) return;
      try {
        ws.send(JSON.stringify({ type: 'ping' }));
      } catch {
        safeClose(ws);
        return;
      }
      if (answerTimer !== null) clearTimeout(answerTimer);
      answerTimer = setTimeout(() => {
        answerTimer = null;
        if (ws === socket && ws.readyState === OPEN) safeClose(ws);
      }, ANSWER_WAIT_MS);
    }, HEARTBEAT_MS);
  }

  function connect(): void {
    if (stopped) return;
    cancelReconnect();
    const ws = deps.createSocket(deps.url());
    socket = ws;
    ws.onopen = () => {
      if (ws !== socket) return;
      lastActivity = Date.now();
      state.value = 'online';
      shownRetries.value = 0;
      startHeartbeat(ws);
      if (failures > 0) deps.onRecovered();
      failures = 0;
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (ws !== socket) return;
      lastActivity = Date.now();
      if (answerTimer !== null) clearTimeout(answerTimer);
      answerTimer = null;
      let frame: unknown;
      try {
        frame = JSON.parse(String(ev.data));
      } catch {
        return;
      }
      if (!frame || typeof frame !== 'object' || typeof (frame as AgentFrame).type !== 'string') return;
      if ((frame as AgentFrame).type === 'pong') return;
      deps.onFrame(frame as AgentFrame);
    };
    ws.onerror = () => {
      /* the close event follows and carries the decision */
    };
    ws.onclose = (ev: CloseEvent) => {
      if (ws !== socket) return;
      stopHeartbeat();
      if (stopped) return;
      state.value = 'offline';
      if (ev.code === 1006 && failures >= SIGN_OUT_AFTER_FAILURES) {
        deps.onSignOut();
        return;
      }
      failures += 1;
      shownRetries.value = failures;
      const delay = baseDelay(failures);
      cancelReconnect();
      reconnectTimer = setTimeout(() => {
        reconnectTimer = null;
        connect();
      }, delay + random() * delay * 0.4);
    };
  }

  function onVisibility(): void {
    if (stopped || visibilityTarget?.visibilityState !== 'visible') return;
    if (socket && socket.readyState === OPEN) {
      // Asleep with the socket still marked open: nothing heard for longer than a ping and its answer.
      if (Date.now() - lastActivity > HEARTBEAT_MS + ANSWER_WAIT_MS) safeClose(socket);
    } else if (!socket || socket.readyState !== CONNECTING) {
      failures = Math.max(failures, 1);
      connect();
    }
  }

  return {
    state,
    shownRetries,
    start() {
      stopped = false;
      state.value = 'connecting';
      visibilityTarget = deps.visibilityTarget ?? (typeof document !== 'undefined' ? document : null);
      visibilityTarget?.addEventListener('visibilitychange', onVisibility);
      connect();
    },
    stop() {
      stopped = true;
      stopHeartbeat();
      cancelReconnect();
      visibilityTarget?.removeEventListener('visibilitychange', onVisibility);
      visibilityTarget = null;
      const ws = socket;
      socket = null;
      if (ws) safeClose(ws);
    },
    reconnectNow() {
      if (stopped) return;
      const old = socket;
      socket = null; // its close is now ignored
      stopHeartbeat();
      if (old) safeClose(old);
      failures = Math.max(failures, 1);
      connect();
    },
  };
}

/**
 * Socket address: the page's own host in a browser; inside the desktop host the service address's host,
 * falling back to the page's when that address cannot be parsed.
 */
export function agentSocketUrl(token: string, desktop: boolean, serviceAddress: string, page: Location): string {
  let scheme = page.protocol === 'https:' ? 'wss' : 'ws';
  let host = page.host;
  if (desktop) {
    try {
      const parsed = new URL(serviceAddress);
      if (!parsed.host) throw new Error('no host');
      host = parsed.host;
      scheme = parsed.protocol === 'https:' ? 'wss' : 'ws';
    } catch {
      /* keep the page's own */
    }
  }
  return `${scheme}://${host}/api/agent/ws/agent?token=${token}`;
}
