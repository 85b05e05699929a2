import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { createAgentSocket, agentSocketUrl, type SocketLike, type AgentSocketDeps } from './useAgentSocket';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closeCalls = 0;
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string): void {
    this.sent.push(data);
  }
  /** A client-side close: the browser reports it later with code 1005/1000; tests fire it explicitly. */
  close(): void {
    this.closeCalls += 1;
    this.readyState = 2;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  receive(data: string): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  closed(code: number): void {
    this.readyState = 3;
    this.onclose?.({ code } as CloseEvent);
  }
}

class FakeVisibility extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';
  show(): void {
    this.visibilityState = 'visible';
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

function setup(random = 0) {
  const sockets: FakeSocket[] = [];
  const frames: unknown[] = [];
  const visibility = new FakeVisibility();
  const deps = {
    url: () => 'ws://svc/api/agent/ws/agent?token=t',
    createSocket: (url: string) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    onFrame: (f: unknown) => frames.push(f),
    onRecovered: vi.fn(),
    onSignOut: vi.fn(),
    random: () => random,
    visibilityTarget: visibility as unknown as AgentSocketDeps['visibilityTarget'],
  };
  const channel = createAgentSocket(deps);
  const last = () => sockets[sockets.length - 1];
  return { channel, sockets, frames, deps, visibility, last };
}

/** Lets `failures` connections fail with `code`, returning the delay (ms) measured before each retry. */
function failRepeatedly(ctx: ReturnType<typeof setup>, failures: number, code: number): number[] {
  const delays: number[] = [];
  for (let i = 0; i < failures; i++) {
    const before = ctx.sockets.length;
    ctx.last().closed(code);
    if (ctx.deps.onSignOut.mock.calls.length > 0) break;
    let waited = 0;
    while (ctx.sockets.length === before && waited < 60_000) {
      vi.advanceTimersByTime(100);
      waited += 100;
    }
    delays.push(waited);
  }
  return delays;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('agent socket reconnects', () => {
  it.each([
    { random: 0, delays: [1000, 2000, 3000, 5000, 8000, 13000, 20000, 30000, 30000] },
    { random: 0.999, delays: [1400, 2800, 4200, 7000, 11200, 18200, 28000, 42000, 42000] },
  ])('waits 1, 2, 3, 5, 8, 13, 20, 30, 30 s plus up to 40 % (random $random)', ({ random, delays }) => {
    const ctx = setup(random);
    ctx.channel.start();
    expect(failRepeatedly(ctx, 9, 1000)).toEqual(delays);
    expect(ctx.channel.state.value).toBe('offline');
    expect(ctx.channel.shownRetries.value).toBe(9);
    expect(ctx.deps.onSignOut).not.toHaveBeenCalled();
  });

  it.each([
    // close code of every failure, and whether the sixth signs out
    { codes: [1006, 1006, 1006, 1006, 1006, 1006], signsOut: true },
    { codes: [1006, 1006, 1006, 1006, 1006, 1000], signsOut: false },
    { codes: [1000, 1000, 1000, 1000, 1000, 1006], signsOut: true },
    { codes: [1006, 1006, 1006, 1006, 1006], signsOut: false },
  ])('close codes $codes → sign-out $signsOut', ({ codes, signsOut }) => {
    const ctx = setup(0);
    ctx.channel.start();
    for (const code of codes) failRepeatedly(ctx, 1, code);
    expect(ctx.deps.onSignOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
    if (!signsOut && codes.length === 6) {
      // still retrying: the seventh attempt comes 13 s after the sixth failure
      expect(ctx.sockets).toHaveLength(7);
      expect(ctx.channel.shownRetries.value).toBe(6);
    }
    if (signsOut) {
      const count = ctx.sockets.length;
      vi.advanceTimersByTime(120_000);
      expect(ctx.sockets).toHaveLength(count);
    }
  });

  it('a successful open after failures resets the count and reloads once; the first open does not', () => {
    const ctx = setup(0);
    ctx.channel.start();
    ctx.last().open();
    expect(ctx.deps.onRecovered).not.toHaveBeenCalled();
    failRepeatedly(ctx, 3, 1006);
    ctx.last().open();
    expect(ctx.deps.onRecovered).toHaveBeenCalledTimes(1);
    expect(ctx.channel.state.value).toBe('online');
    expect(ctx.channel.shownRetries.value).toBe(0);
    // the count started again: five more abnormal failures do not sign out, the sixth does
    failRepeatedly(ctx, 5, 1006);
    expect(ctx.deps.onSignOut).not.toHaveBeenCalled();
    failRepeatedly(ctx, 1, 1006);
    expect(ctx.deps.onSignOut).toHaveBeenCalledTimes(1);
  });

  it('"立即重连" during a pending reconnect makes one connection, and the old close is ignored', () => {
    const ctx = setup(0);
    ctx.channel.start();
    ctx.last().closed(1006); // reconnect pending in 1 s
    const old = ctx.last();
    ctx.channel.reconnectNow();
    expect(ctx.sockets).toHaveLength(2);
    vi.advanceTimersByTime(60_000);
    expect(ctx.sockets).toHaveLength(2);
    ctx.last().open();
    expect(ctx.deps.onRecovered).toHaveBeenCalledTimes(1);
    old.closed(1006); // superseded
    vi.advanceTimersByTime(60_000);
    expect(ctx.sockets).toHaveLength(2);
    expect(ctx.channel.state.value).toBe('online');
  });

  it('stopping cancels the pending reconnect and ignores a later close', () => {
    const ctx = setup(0);
    ctx.channel.start();
    ctx.last().open();
    const ws = ctx.last();
    ctx.channel.stop();
    expect(ws.closeCalls).toBe(1);
    ws.closed(1006);
    vi.advanceTimersByTime(120_000);
    expect(ctx.sockets).toHaveLength(1);
    expect(ctx.channel.state.value).toBe('online');
  });
});

describe('agent socket heartbeat', () => {
  it('a busy line sends no ping', () => {
    const ctx = setup(0);
    ctx.channel.start();
    ctx.last().open();
    for (let t = 0; t < 120_000; t += 15_000) {
      vi.advanceTimersByTime(15_000);
      ctx.last().receive('{"type":"message","session_id":"s1"}');
    }
    expect(ctx.last().sent).toEqual([]);
    expect(ctx.frames).toHaveLength(8);
  });

  it('a silent line is pinged at 20 s and closed 10 s later; the first retry comes after 1.0–1.4 s', () => {
    const ctx = setup(0.5);
    ctx.channel.start();
    const ws = ctx.last();
    ws.open();
    vi.advanceTimersByTime(19_999);
    expect(ws.sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ws.sent).toEqual(['{"type":"ping"}']);
    vi.advanceTimersByTime(9_999);
    expect(ws.closeCalls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(ws.closeCalls).toBe(1);
    ws.closed(1005);
    vi.advanceTimersByTime(1199);
    expect(ctx.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(ctx.sockets).toHaveLength(2); // 1 000 + 0.5 × 1 000 × 0.4
  });

  it('an answer (even pong) to the ping keeps the line; bad frames are dropped without closing', () => {
    const ctx = setup(0);
    ctx.channel.start();
    const ws = ctx.last();
    ws.open();
    vi.advanceTimersByTime(20_000);
    ws.receive('{"type":"pong"}');
    ws.receive('not json');
    ws.receive('[1,2]');
    vi.advanceTimersByTime(15_000);
    expect(ws.closeCalls).toBe(0);
    expect(ctx.frames).toEqual([]);
  });
});

describe('agent socket on return to the foreground', () => {
  it('closes a socket that stayed silent for over 30 s, reconnects a dead one at once', () => {
    const ctx = setup(0);
    ctx.channel.start();
    const ws = ctx.last();
    ws.open();
    // the machine slept: no timers ran, but the clock moved on
    vi.setSystemTime(Date.now() + 31_000);
    ctx.visibility.show();
    expect(ws.closeCalls).toBe(1);

    const ctx2 = setup(0);
    ctx2.channel.start();
    ctx2.last().open();
    ctx2.last().readyState = 3; // died without a close event
    ctx2.visibility.show();
    expect(ctx2.sockets).toHaveLength(2);
    ctx2.last().open();
    expect(ctx2.deps.onRecovered).toHaveBeenCalledTimes(1);
  });
});

describe('agentSocketUrl', () => {
  const page = { protocol: 'https:', host: 'kf.example.com' } as Location;
  it.each([
    [false, '', 'wss://kf.example.com/api/agent/ws/agent?token=abc'],
    [true, 'http://127.0.0.1:8000', 'ws://127.0.0.1:8000/api/agent/ws/agent?token=abc'],
    [true, 'https://svc.example.com', 'wss://svc.example.com/api/agent/ws/agent?token=abc'],
    [true, 'not an address', 'wss://kf.example.com/api/agent/ws/agent?token=abc'],
  ])('desktop %s, service %s', (desktop, address, url) => {
    expect(agentSocketUrl('abc', desktop, address, page)).toBe(url);
  });
});
