import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StartAnswer, StartBody } from './api';
import { FakeSocket } from './fakeSocket';
import { createVisitorChat } from './visitorChat';
import { ApiError } from '../core/api';

interface Harness {
  chat: ReturnType<typeof createVisitorChat>;
  sockets: FakeSocket[];
  bodies: StartBody[];
  storage: Storage;
  /** Answers of POST /chat/session, in order; an Error fails the call. The last one repeats. */
  answers: (Partial<StartAnswer> | Error)[];
  last: () => FakeSocket;
  shown: () => string[];
}

function harness(query = '', answers: (Partial<StartAnswer> | Error)[] = []): Harness {
  localStorage.clear();
  const h = {
    sockets: [] as FakeSocket[],
    bodies: [] as StartBody[],
    storage: localStorage,
    answers: answers.length ? answers : [{ session_id: 's1', status: 'ai', reused: false, welcome: '欢迎' }],
  } as Harness;
  let calls = 0;
  h.chat = createVisitorChat(
    {
      startSession: async (body) => {
        h.bodies.push(body);
        const a = h.answers[Math.min(calls++, h.answers.length - 1)];
        if (a instanceof Error) throw a;
        return { session_id: 's1', status: 'ai', ...a } as StartAnswer;
      },
      openSocket: (id) => {
        const s = new FakeSocket(id);
        h.sockets.push(s);
        return s;
      },
      storage: localStorage,
      params: new URLSearchParams(query),
      pageUrl: 'https://shop.example/chat' + query,
      referrer: '',
      userAgent: 'test',
      random: () => 0,
    },
    'zh',
  );
  h.last = () => h.sockets[h.sockets.length - 1];
  h.shown = () => h.chat.ui.messages.map((m) => `${m.sender}:${m.content}`);
  return h;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

/** Starts the page and opens its socket. */
async function online(h: Harness): Promise<FakeSocket> {
  await h.chat.start();
  await flush();
  h.last().open();
  return h.last();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('send queue', () => {
  it('texts typed while offline are queued, noticed once, and go out 0, 350 and 700 ms after the open', async () => {
    const h = harness();
    const first = await online(h);
    first.drop();
    // the page reconnects at once because frames had to be queued; the service is still unreachable
    h.answers.push(new Error('offline'));
    for (const text of ['一', '二', '三']) h.chat.sendText(text);
    expect(h.shown().filter((s) => s === 'system:网络不稳定，消息已暂存，恢复后自动发送')).toHaveLength(1);
    expect(h.chat.ui.messages.filter((m) => m.delivery === 'pending')).toHaveLength(3);

    h.answers.push({ session_id: 's1', status: 'ai', reused: true });
    await vi.advanceTimersByTimeAsync(1500); // second reconnect delay, jitter 0
    const second = h.last();
    expect(second).not.toBe(first);
    const openedAt = Date.now();
    second.open();
    await vi.advanceTimersByTimeAsync(1000);
    expect(second.sent.map((s) => [s.at - openedAt, s.frame.content])).toEqual([
      [0, '一'],
      [350, '二'],
      [700, '三'],
    ]);
    expect(h.chat.ui.messages.filter((m) => m.sender === 'customer').map((m) => m.delivery)).toEqual(['sent', 'sent', 'sent']);
    // the notice may show again after the flush
    second.drop();
    h.chat.sendText('四');
    expect(h.shown().filter((s) => s.startsWith('system:网络不稳定'))).toHaveLength(2);
  });

  it('the 21st queued frame gives up the first', async () => {
    const h = harness('', [new Error('offline')]);
    await h.chat.start();
    for (let i = 1; i <= 21; i++) h.chat.sendText(`q${i}`);
    const mine = h.chat.ui.messages.filter((m) => m.sender === 'customer');
    expect(mine[0].delivery).toBe('failed');
    expect(mine.slice(1).every((m) => m.delivery === 'pending')).toBe(true);
  });

  it('a frame that misses three flushes fails and can be resent with the same id', async () => {
    const h = harness();
    const s1 = await online(h);
    s1.drop();
    h.answers.push(new Error('offline'));
    h.chat.sendText('hello');
    h.answers.push({ session_id: 's1', status: 'ai', reused: true });
    const [hello] = h.chat.ui.messages.filter((m) => m.sender === 'customer');
    for (let round = 0; round < 3; round++) {
      expect(hello.delivery).toBe('pending');
      await vi.advanceTimersByTimeAsync(40000);
      const s = h.last();
      s.failSends = true;
      s.open();
      s.drop();
    }
    expect(hello.delivery).toBe('failed');
    await vi.advanceTimersByTimeAsync(40000);
    const s = h.last();
    s.open();
    expect(s.sent).toEqual([]);
    h.chat.resend(hello.localId!);
    expect(hello.delivery).toBe('sent');
    expect(s.sent.map((x) => x.frame)).toEqual([{ type: 'message', content: 'hello' }]);
  });
});

describe('replay filter after a reconnect', () => {
  it('drops a repeat within 2 s of the open, shows it later, never drops system lines', async () => {
    const h = harness();
    const s1 = await online(h);
    s1.push({ type: 'message', sender: 'ai', content: '您好', media_url: '' });
    s1.push({ type: 'message', sender: 'system', content: '会话已转接' });
    s1.drop();
    await vi.advanceTimersByTimeAsync(800);
    const s2 = h.last();
    s2.open();
    s2.push({ type: 'message', sender: 'ai', content: '您好' }); // resent history
    s2.push({ type: 'message', sender: 'system', content: '会话已转接' });
    s2.push({ type: 'message', sender: 'ai', content: '新消息' });
    await vi.advanceTimersByTimeAsync(3000);
    s2.push({ type: 'message', sender: 'ai', content: '您好' });
    expect(h.shown()).toEqual([
      'system:欢迎',
      'ai:您好',
      'system:会话已转接',
      'system:会话已转接',
      'ai:新消息',
      'ai:您好',
    ]);
  });

  it('an outage over 5 s earns the reconnected line; the welcome is not repeated', async () => {
    const h = harness('', [{ session_id: 's1', status: 'ai', reused: false, welcome: '欢迎' }, new Error('down'), new Error('down')]);
    const s1 = await online(h);
    s1.drop();
    await vi.advanceTimersByTimeAsync(800 + 1500); // two failed starts
    expect(h.chat.ui.shownAttempts).toBe(2);
    h.answers.push({ session_id: 's1', status: 'ai', reused: false, welcome: '欢迎' });
    await vi.advanceTimersByTimeAsync(3000);
    h.last().open();
    expect(h.shown()).toEqual(['system:欢迎', 'system:已重新连接，您可以继续咨询']);
    expect(h.chat.ui.reconnecting).toBe(false);
  });
});

describe('connection', () => {
  it('close code 4404 forgets the stored conversation so the next start creates a new one', async () => {
    const h = harness('?company=7', [{ session_id: 'old', status: 'ai', reused: true }]);
    const s1 = await online(h);
    expect(localStorage.getItem('qvo_session_id_c7')).toBe('old');
    h.answers.push({ session_id: 'new', status: 'ai', reused: false, welcome: '欢迎' });
    s1.drop(4404);
    expect(localStorage.getItem('qvo_session_id_c7')).toBeNull();
    await vi.advanceTimersByTimeAsync(800);
    expect(h.bodies.map((b) => [b.session_id, b.company_id])).toEqual([
      ['', 7],
      ['', 7],
    ]);
    expect(h.last().sessionId).toBe('new');
    expect(localStorage.getItem('qvo_session_id_c7')).toBe('new');
    expect(h.shown()).toEqual([]); // a reconnect shows no welcome
  });

  it('close code 4429 (too many windows) says so once and keeps reconnecting', async () => {
    const h = harness();
    const s1 = await online(h);
    s1.drop(4429);
    await vi.advanceTimersByTimeAsync(800);
    expect(h.sockets.length).toBeGreaterThan(1);
    h.sockets[h.sockets.length - 1].drop(4429);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.shown().filter((line) => line.includes('太多窗口'))).toHaveLength(1);
    expect(h.sockets.length).toBeGreaterThan(2);
  });

  it('a silent socket is pinged after 25 s and replaced 12 s after an unanswered ping', async () => {
    const h = harness();
    const s1 = await online(h);
    await vi.advanceTimersByTimeAsync(25000);
    expect(s1.types()).toEqual(['ping']);
    await vi.advanceTimersByTimeAsync(11999);
    expect(h.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s1.closedByPage).toBe(true);
    expect(h.chat.ui.reconnecting).toBe(true);
    await vi.advanceTimersByTimeAsync(800);
    expect(h.sockets).toHaveLength(2);
  });

  it('only the newest socket close is acted on', async () => {
    const h = harness();
    const s1 = await online(h);
    await h.chat.switchLang();
    await flush();
    const s2 = h.last();
    s2.open();
    s1.drop();
    expect(h.chat.ui.reconnecting).toBe(false);
    expect(h.bodies.map((b) => b.lang)).toEqual(['zh', 'en']);
    expect(h.bodies[1].session_id).toBe('s1'); // the language switch resumes the same conversation
  });
});

describe('losses the page must not hide', () => {
  // The service accepts the socket of a conversation it does not know and closes it with 4404 at once:
  // whatever went into that socket never reached anybody.
  it.each([
    ['a queued text flushed on the open', 'queued'],
    ['a text typed while the socket was open', 'typed'],
  ] as const)('4404 after %s marks it failed, never sent', async (_name, how) => {
    const h = harness('', [{ session_id: 's1', status: 'ai', reused: true }]);
    const s1 = await online(h);
    s1.push({ type: 'pong' });
    s1.drop();
    await vi.advanceTimersByTimeAsync(800);
    const s2 = h.last();
    if (how === 'queued') h.chat.sendText('丢失了吗');
    s2.open();
    if (how === 'typed') h.chat.sendText('丢失了吗');
    expect(s2.sent.map((x) => x.frame.content)).toContain('丢失了吗');
    s2.drop(4404);
    const mine = h.chat.ui.messages.find((m) => m.content === '丢失了吗');
    expect(mine?.delivery).toBe('failed');
  });

  it('a socket that proved the conversation known keeps its messages sent when it drops', async () => {
    const h = harness();
    const s1 = await online(h);
    h.chat.sendText('到了');
    s1.push({ type: 'message', sender: 'ai', content: '您好' });
    s1.drop(1006);
    expect(h.chat.ui.messages.find((m) => m.content === '到了')?.delivery).toBe('sent');
  });

  // The agent ended the conversation and the network dropped before the visitor rated it.
  it.each([
    ['the socket comes back', 'open'],
    ['the service no longer knows the conversation', '4404'],
  ] as const)('a closed conversation stays on screen after a reconnect: %s', async (_name, outcome) => {
    const h = harness('', [{ session_id: 's1', status: 'ai', reused: false, welcome: '欢迎' }]);
    const s1 = await online(h);
    s1.push({ type: 'message', sender: 'agent', content: '还有其他问题吗' });
    s1.push({ type: 'agent_ended' });
    await vi.advanceTimersByTimeAsync(400);
    expect(h.chat.ui.ratingOpen).toBe(true);
    h.answers.push({ session_id: 'fresh', status: 'ai', reused: false, welcome: '欢迎' });
    s1.drop();
    await vi.advanceTimersByTimeAsync(800);
    const s2 = h.last();
    expect(s2).not.toBe(s1);
    expect(s2.sessionId).toBe('s1');
    if (outcome === 'open') s2.open();
    else s2.drop(4404);
    await vi.advanceTimersByTimeAsync(20_000); // longer than every reconnect delay, shorter than a heartbeat
    expect(h.bodies).toHaveLength(1); // no new conversation was started behind the visitor's back
    expect(h.chat.ui.state).toBe('closed');
    expect(h.chat.ui.sessionId).toBe('s1');
    expect(h.chat.ui.ratingOpen).toBe(true);
    expect(h.chat.ui.reconnecting).toBe(false);
    expect(h.shown()).toContain('agent:还有其他问题吗');
    if (outcome === 'open') {
      expect(h.chat.rate(5, '')).toBe(true);
      expect(s2.types()).toContain('rate');
    }
    await h.chat.restart();
    expect(h.bodies).toHaveLength(2);
    expect(h.bodies[1].session_id).toBe('');
  });

  it.each([
    ['an unknown tenant (404)', new ApiError('企业不存在', 404, null), '企业不存在', 1],
    ['a refused body (400)', new ApiError('参数错误', 400, null), '参数错误', 1],
    ['a server failure (503) keeps retrying', new ApiError('服务暂不可用', 503, null), '', 2],
    ['a network failure keeps retrying', new ApiError('网络异常', null, null), '', 2],
  ])('start refused by %s', async (_name, error, fatal, calls) => {
    const h = harness('', [error]);
    await h.chat.start();
    await vi.advanceTimersByTimeAsync(1000);
    h.chat.retryNow();
    await flush();
    expect(h.chat.ui.fatal).toBe(fatal);
    expect(h.bodies.length >= calls).toBe(true);
    if (fatal) {
      expect(h.bodies).toHaveLength(1);
      expect(h.chat.ui.reconnecting).toBe(false);
    }
  });
});

describe('typing, read and events', () => {
  it('typing goes out at most every 2 s and a sent text is followed by typing false', async () => {
    const h = harness();
    const s = await online(h);
    for (let i = 0; i < 10; i++) {
      h.chat.ui.composer += 'a';
      h.chat.composerChanged();
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(s.sent.filter((x) => x.frame.type === 'typing').map((x) => x.frame.typing)).toEqual([true, true]);
    h.chat.sendText();
    expect(s.sent.slice(-2).map((x) => x.frame)).toEqual([
      { type: 'message', content: 'aaaaaaaaaa' },
      { type: 'typing', typing: false },
    ]);
  });

  it('walks ai → waiting → active → closed, reads at most every 3 s while active, rates once', async () => {
    const h = harness();
    const s = await online(h);
    h.chat.transfer();
    s.push({ type: 'transfer_result', status: 'waiting' });
    expect(h.chat.ui.state).toBe('waiting');
    h.chat.sendText('blocked while waiting');
    s.push({ type: 'agent_joined', agent: '小王' });
    s.push({ type: 'message', sender: 'agent', content: '您好，我是小王' });
    s.push({ type: 'message', sender: 'agent', content: '请问有什么可以帮您' });
    s.push({ type: 'message', sender: 'customer', content: 'x', echo: true });
    s.push({ type: 'read' });
    expect(h.chat.ui.agentRead).toBe(true);
    s.push({ type: 'session_closed' });
    expect(s.types()).toEqual(['transfer', 'read']);
    expect(h.shown()).toEqual([
      'system:欢迎',
      'system:已为您转接人工客服，请稍候...',
      'system:已接入人工客服「小王」',
      'agent:您好，我是小王',
      'agent:请问有什么可以帮您',
      'system:本次会话已结束，感谢您的咨询。',
    ]);
    expect(h.chat.ui.ratingOpen).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.chat.ui.ratingOpen).toBe(true);
    expect(h.chat.rate(0, 'no star')).toBe(false);
    expect(s.types()).toEqual(['transfer', 'read']);
    expect(h.chat.rate(5, 'x'.repeat(200))).toBe(true);
    expect(s.sent[s.sent.length - 1]?.frame).toEqual({ type: 'rate', star: 5, note: 'x'.repeat(120) });
    expect(h.chat.ui.ratingOpen).toBe(false);
  });

  it('transfer_result active moves straight to active without the waiting line', async () => {
    const h = harness();
    const s = await online(h);
    s.push({ type: 'transfer_result', status: 'active' });
    expect(h.chat.ui.state).toBe('active');
    expect(h.shown()).toEqual(['system:欢迎']);
  });

  it('a frame the service refused shows its reason as a system line; an error without one shows nothing', async () => {
    const h = harness();
    const s = await online(h);
    s.push({ type: 'error', detail: '消息包含敏感词，未能发送，请修改后重试' });
    s.push({ type: 'error' });
    expect(h.shown()).toEqual(['system:欢迎', 'system:消息包含敏感词，未能发送，请修改后重试']);
  });

  it('restart forgets the conversation and starts a new one with its welcome', async () => {
    const h = harness('', [{ session_id: 's1', status: 'ai', reused: false, welcome: '欢迎' }]);
    const s = await online(h);
    s.push({ type: 'agent_ended' });
    h.answers.push({ session_id: 's2', status: 'ai', reused: false, welcome: '欢迎回来' });
    await h.chat.restart();
    await flush();
    expect(h.bodies[1].session_id).toBe('');
    expect(s.closedByPage).toBe(true);
    expect(h.chat.ui.state).toBe('ai');
    expect(h.shown()).toEqual(['system:欢迎回来']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.chat.ui.ratingOpen).toBe(false);
  });
});

describe('start body', () => {
  it('carries the visitor, URL parameters and numbers only where given', async () => {
    const h = harness('?source=h5&company_id=3&channel_id=0&bot_id=2&utm_source=ad&customer_name=%E5%BC%A0');
    localStorage.setItem('customer_phone', '13800138000');
    await h.chat.start();
    const b = h.bodies[0];
    expect(b).toMatchObject({
      source: 'h5',
      customer_phone: '13800138000',
      customer_name: '张',
      company_id: 3,
      bot_id: 2,
      utm_source: 'ad',
      session_id: '',
      lang: 'zh',
    });
    expect(b).not.toHaveProperty('channel_id');
    expect(b.client_id).toMatch(/^c[0-9a-z]+0{8}$/);
    expect(localStorage.getItem('qvo_client_id')).toBe(b.client_id);
    expect(localStorage.getItem('qvo_session_id_c3')).toBe('s1');
  });
});
