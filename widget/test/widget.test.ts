// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closePlace, load, type QvoConfig, type WidgetSettings } from '../src/loader';

const SVC = 'https://svc.example:8443';

interface Case {
  name: string;
  config?: QvoConfig;
  /** when the page configuration is set relative to the script */
  order?: 'before' | 'after' | 'parsing';
  tagAttrs?: Record<string, string>;
  /** settings answer; a number delays it; 'error' answers 500; 'fail' rejects */
  settings?: WidgetSettings | 'error' | 'fail';
  settingsDelay?: number;
  check: (w: Loaded) => void | Promise<void>;
}

interface Loaded {
  launcher: HTMLDivElement;
  frame: HTMLIFrameElement;
  close: HTMLButtonElement;
  fetched: string[];
  settle: (ms: number) => Promise<void>;
}

type Win = Window & { QVO_CONFIG?: QvoConfig; __QVO_LOADED__?: boolean; happyDOM: { settings: Record<string, unknown> } };
const win = window as unknown as Win;

function reset(): void {
  document.head.innerHTML = '';
  document.body.innerHTML = '';
  delete win.QVO_CONFIG;
  delete win.__QVO_LOADED__;
}

async function mount(c: Case): Promise<Loaded> {
  reset();
  const fetched: string[] = [];
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    fetched.push(url);
    expect(init.credentials).toBe('omit');
    const s = c.settings ?? {};
    if (s === 'fail') return Promise.reject(new TypeError('network'));
    const answer = { ok: s !== 'error', json: async () => (s === 'error' ? { detail: 'x' } : s) };
    return new Promise((res) => setTimeout(() => res(answer), c.settingsDelay ?? 0));
  });
  const tag = document.createElement('script');
  tag.src = SVC + '/widget.js';
  for (const [k, v] of Object.entries(c.tagAttrs ?? {})) tag.setAttribute(k, v);
  document.body.appendChild(tag);

  const order = c.order ?? 'before';
  if (order === 'before' && c.config) win.QVO_CONFIG = c.config;
  if (order === 'parsing') Object.defineProperty(document, 'readyState', { value: 'loading', configurable: true });
  load();
  if (order !== 'before' && c.config) win.QVO_CONFIG = c.config;
  if (order === 'parsing') {
    delete (document as unknown as { readyState?: string }).readyState;
    document.dispatchEvent(new Event('DOMContentLoaded'));
  }
  await vi.advanceTimersByTimeAsync(0);
  const settle = (ms: number) => vi.advanceTimersByTimeAsync(ms);
  const root = document.querySelector('qvo-widget')?.shadowRoot;
  return {
    launcher: root?.getElementById('qvo-launcher') as HTMLDivElement,
    frame: root?.getElementById('qvo-frame') as HTMLIFrameElement,
    close: root?.getElementById('qvo-close') as HTMLButtonElement,
    fetched,
    settle,
  };
}

const place = (el: HTMLElement) => [el.style.left, el.style.right, el.style.top, el.style.bottom].join(' ');
const isOpen = (w: Loaded) => w.frame.style.display === 'block' && w.close.style.display === 'block';

beforeEach(() => {
  vi.useFakeTimers();
  win.happyDOM.settings.disableJavaScriptFileLoading = true;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  reset();
});

const cases: Case[] = [
  {
    name: 'config set after the script tag is honoured',
    order: 'after',
    config: { position: 'left', companyId: 5 },
    check: async (w) => {
      await w.settle(10);
      expect(place(w.launcher)).toBe('24px auto auto 24px');
      expect(place(w.frame)).toBe('24px auto auto 88px');
      expect(w.fetched).toEqual([SVC + '/api/chat/widget-config?company_id=5&lang=zh']);
    },
  },
  {
    name: 'config set while the document is still parsing is honoured',
    order: 'parsing',
    config: { position: 'top-left', offsetX: 10, offsetY: 12 },
    check: (w) => {
      expect(place(w.launcher)).toBe('10px auto 12px auto');
      expect(place(w.frame)).toBe('10px auto 76px auto');
    },
  },
  ...([
    ['left', '24px auto auto 24px'],
    ['middle', 'auto 24px auto 24px'],
    ['TOP', 'auto 24px 24px auto'],
    ['Bottom-Left', '24px auto auto 24px'],
    ['bottom', 'auto 24px auto 24px'],
  ] as const).map(([position, expected]): Case => ({
    name: `position ${position}`,
    config: { position },
    check: (w) => expect(place(w.launcher)).toBe(expected),
  })),
  ...([
    ['300', 'abc', 'auto 200px auto 24px'],
    [-5, '17.9', 'auto 0px auto 17px'],
  ] as const).map(([offsetX, offsetY, expected]): Case => ({
    name: `offsets ${offsetX} / ${offsetY} are clamped`,
    config: { offsetX, offsetY },
    check: (w) => expect(place(w.launcher)).toBe(expected),
  })),
  ...([
    ['HTTPS://cdn.example/logo.png', 'img'],
    ['http://cdn.example/a.png', 'img'],
    ['💬', '💬'],
    ['', '🤖'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
  ] as const).map(([logo, shows]): Case => ({
    name: `logo ${JSON.stringify(logo)}`,
    config: { logo },
    check: (w) => {
      const img = w.launcher.querySelector('img');
      if (shows === 'img') expect(img?.getAttribute('src')).toBe(logo);
      else expect([img, w.launcher.textContent]).toEqual([null, shows]);
    },
  })),
  {
    name: 'chatUrl carrying company: settings for companyId, no second company in the address',
    config: { chatUrl: 'https://chat.example/chat?company=7', companyId: 3 },
    check: async (w) => {
      await w.settle(10);
      expect(w.fetched[0]).toBe(SVC + '/api/chat/widget-config?company_id=3&lang=zh');
      expect(w.frame.getAttribute('src')).toBe('https://chat.example/chat?company=7&embed=1');
    },
  },
  {
    name: 'no companyId: tenant from chatUrl company_id, channel appended unless present',
    config: { chatUrl: 'https://chat.example/chat?company_id=9', channelId: 4, lang: 'en', bgColor: '#fff' },
    check: async (w) => {
      await w.settle(10);
      expect(w.fetched[0]).toBe(SVC + '/api/chat/widget-config?company_id=9&lang=en&channel_id=4');
      expect(w.frame.getAttribute('src')).toBe('https://chat.example/chat?company_id=9&bg=%23fff&embed=1&channel_id=4');
    },
  },
  {
    name: 'defaults: data-company tenant, addresses from the script origin',
    tagAttrs: { 'data-company': '12' },
    check: async (w) => {
      await w.settle(10);
      expect(w.fetched[0]).toBe(SVC + '/api/chat/widget-config?company_id=12&lang=zh');
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?embed=1&company=12');
      expect(w.frame.getAttribute('allow')).toBe('autoplay; fullscreen; microphone; camera');
      expect(w.launcher.title).toBe('在线客服');
      expect(w.launcher.textContent).toBe('🤖');
      expect(w.close.textContent).toBe('✕');
    },
  },
  ...([
    [false, SVC + '/chat?embed=1&phone_verify=0&company=1'],
    [true, SVC + '/chat?embed=1&company=1'],
    [undefined, SVC + '/chat?embed=1&company=1'],
  ] as const).map(([pv, src]): Case => ({
    name: `settings phone_verify ${pv}`,
    settings: pv === undefined ? {} : { phone_verify: pv },
    check: async (w) => {
      await w.settle(10);
      expect(w.frame.getAttribute('src')).toBe(src);
    },
  })),
  {
    name: 'embed 0 asks the chat page not to fill',
    config: { embed: 0 },
    check: async (w) => {
      await w.settle(10);
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?embed=0&company=1');
    },
  },
  {
    name: 'page autoOpen 2500 wins over settings auto_open 5000',
    config: { autoOpen: 2500 },
    settings: { auto_open: 5000 },
    check: async (w) => {
      await w.settle(2400);
      expect(isOpen(w)).toBe(false);
      await w.settle(100);
      expect(isOpen(w)).toBe(true);
      w.close.click();
      await w.settle(6000);
      expect(isOpen(w)).toBe(false);
    },
  },
  {
    name: 'settings auto_open applies when the page sets none; invalid page values are ignored',
    config: { autoOpen: 'abc' },
    settings: { auto_open: 5000 },
    check: async (w) => {
      await w.settle(4990);
      expect(isOpen(w)).toBe(false);
      await w.settle(20);
      expect(isOpen(w)).toBe(true);
    },
  },
  {
    name: 'fetched settings fill only what the page left open',
    config: { accentColor: '#ff0000', offsetX: 5 },
    settings: {
      primary_color: '#00ff00',
      bg_color: '#eeeeee',
      position: 'top-left',
      offset_x: 50,
      offset_y: 60,
      launcher_icon: '🛎',
      bubble_text: '问我',
    },
    check: async (w) => {
      await w.settle(10);
      expect(w.launcher.style.background).toContain('#ff0000');
      expect(place(w.launcher)).toBe('5px auto 60px auto');
      expect([w.launcher.textContent, w.launcher.title]).toEqual(['🛎', '问我']);
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?bg=%23eeeeee&embed=1&company=1');
    },
  },
  {
    name: 'slow settings: defaults after 1200 ms, the late answer applied again',
    settings: { bg_color: '#123456', position: 'left' },
    settingsDelay: 3000,
    check: async (w) => {
      await w.settle(1199);
      expect(w.frame.getAttribute('src')).toBeNull();
      await w.settle(1);
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?embed=1&company=1');
      await w.settle(2000);
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?bg=%23123456&embed=1&company=1');
      expect(place(w.launcher)).toBe('24px auto auto 24px');
    },
  },
  ...(['error', 'fail'] as const).map(
    (settings): Case => ({
      name: `settings request ${settings}: defaults apply at once`,
      settings,
      check: async (w) => {
        await w.settle(10);
        expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?embed=1&company=1');
      },
    }),
  ),
  {
    name: 'configUrl null: nothing fetched, fallback still loads the chat',
    config: { configUrl: null },
    check: async (w) => {
      await w.settle(1200);
      expect(w.fetched).toEqual([]);
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?embed=1&company=1');
    },
  },
  {
    name: 'relative configUrl is prefixed with the script origin',
    config: { configUrl: 'cfg/widget?x=1' },
    check: (w) => expect(w.fetched[0]).toBe(SVC + '/cfg/widget?x=1&company_id=1&lang=zh'),
  },
  {
    name: 'transparent bgColor makes the frame transparent and is passed on',
    config: { bgColor: ' Transparent ' },
    check: async (w) => {
      await w.settle(10);
      expect(w.frame.style.background).toBe('transparent');
      expect(w.frame.getAttribute('src')).toBe(SVC + '/chat?bg=%20Transparent%20&embed=1&company=1');
    },
  },
  {
    // the open notice reaching the frame is checked in real Chromium (e2e)
    name: 'launcher toggles, close button closes',
    check: async (w) => {
      await w.settle(10);
      w.launcher.click();
      expect(isOpen(w)).toBe(true);
      w.launcher.click();
      expect(isOpen(w)).toBe(false);
      w.launcher.click();
      w.close.click();
      expect(isOpen(w)).toBe(false);
    },
  },
];

describe('widget loader', () => {
  it.each(cases)('$name', async (c) => {
    const w = await mount(c);
    expect(w.launcher && w.frame && w.close).toBeTruthy();
    await c.check(w);
  });

  it('a second inclusion does nothing', async () => {
    await mount({ name: 'double', check: () => undefined });
    load();
    await vi.advanceTimersByTimeAsync(10);
    expect(document.querySelectorAll('qvo-widget')).toHaveLength(1);
    expect(document.querySelector('qvo-widget')!.shadowRoot!.querySelectorAll('#qvo-launcher, #qvo-frame, #qvo-close, style')).toHaveLength(4);
  });

  it('keeps its elements and style in a shadow root: the page gets one host element and no style sheet', async () => {
    const w = await mount({ name: 'shadow', check: () => undefined });
    expect(document.querySelectorAll('style, #qvo-launcher, #qvo-frame, #qvo-close')).toHaveLength(0);
    expect(w.launcher.getRootNode()).toBe(document.querySelector('qvo-widget')!.shadowRoot);
    expect(w.launcher.getRootNode()).not.toBe(document);
  });
});

describe('close button placement', () => {
  it.each([
    // frame well inside the viewport, right corner: 34 px above, right edges aligned
    [{ top: 200, left: 856, right: 1256, width: 400, height: 640 }, 1280, false, { top: 166, right: 24 }],
    // left corner
    [{ top: 200, left: 24, right: 424, width: 400, height: 640 }, 1280, true, { top: 166, left: 24 }],
    // frame top too close to the viewport top: 8 px inside the frame
    [{ top: 30, left: 0, right: 400, width: 400, height: 800 }, 400, false, { top: 38, right: 4 }],
    // full-screen frame on a phone
    [{ top: 0, left: 0, right: 400, width: 400, height: 800 }, 400, true, { top: 8, left: 4 }],
  ])('%o in %d px', (rect, vw, left, expected) => {
    expect(closePlace(rect, vw, left)).toEqual(expected);
  });
});
