import { describe, expect, it, vi, afterEach } from 'vitest';
import { nextTick, ref } from 'vue';
import { useCustomerPanel, TYPED_SUGGEST_MS, AUTO_SUGGEST_MS } from './useCustomerPanel';
import type { PanelApi } from './panelApi';
import type { Conversation, Message } from '../types';
import { channelsLine, trackRows, unifiedLine } from './panelRows';

afterEach(() => vi.useRealTimers());

function setup(overrides: Partial<PanelApi> = {}) {
  const calls = { suggest: [] as string[], translate: [] as string[] };
  const api = {
    profile: vi.fn(async () => ({ unified: { customer_id: 5, tags: ['VIP'], lifecycle: 'member' } })),
    handover: vi.fn(async () => ({ summary: '', prev_agent_name: '' })),
    tag: vi.fn(async () => ({ tags: ['VIP', 'x'] })),
    setLifecycle: vi.fn(async (_id: number, l: string) => ({ lifecycle: l })),
    quickReplies: vi.fn(async () => ({})),
    useQuickReply: vi.fn(async () => '您好'),
    suggest: vi.fn(async (text: string) => {
      calls.suggest.push(text);
      return [{ text: `答:${text}`, source: 'kb' }, { text: '', source: 'ai' }];
    }),
    languages: vi.fn(async () => [{ code: 'en', name: 'English' }]),
    translateStatus: vi.fn(async () => ({ enabled: false, lang: 'en' })),
    toggleTranslate: vi.fn(async () => undefined),
    translate: vi.fn(async (text: string) => {
      calls.translate.push(text);
      return `T(${text})`;
    }),
    ...overrides,
  } as unknown as PanelApi;
  const current = ref<Conversation | null>({ session_id: 's1', status: 'active', customer_name: 'a' });
  const messages = ref<Message[]>([{ sender: 'customer', content: 'hello' }]);
  const composerText = ref('');
  const alerts: string[] = [];
  const panel = useCustomerPanel({
    api,
    role: 'admin',
    current,
    messages,
    composerText,
    alert: (t) => alerts.push(t),
    errorText: (e) => (e instanceof Error ? e.message : ''),
  });
  return { panel, api, calls, current, messages, composerText, alerts };
}

describe('suggestion bar', () => {
  it('debounces typing into one request with the whole text and empties at once when cleared', async () => {
    vi.useFakeTimers();
    const s = setup();
    s.composerText.value = 'a';
    s.panel.onInput();
    vi.advanceTimersByTime(TYPED_SUGGEST_MS - 100);
    s.composerText.value = 'ab';
    s.panel.onInput();
    await vi.advanceTimersByTimeAsync(TYPED_SUGGEST_MS);
    expect(s.calls.suggest).toEqual(['ab']);
    expect(s.panel.suggestions.value).toEqual([{ text: '答:ab', source: 'kb' }]); // blank texts dropped
    s.composerText.value = 'abc';
    s.panel.onInput();
    s.composerText.value = '';
    s.panel.onInput();
    expect(s.panel.suggestions.value).toEqual([]);
    await vi.advanceTimersByTimeAsync(TYPED_SUGGEST_MS * 2);
    expect(s.calls.suggest).toEqual(['ab']);
  });

  it('suggests automatically once per new visitor message, never while the agent is typing', async () => {
    vi.useFakeTimers();
    const s = setup();
    s.panel.onHistory();
    s.messages.value = [{ sender: 'customer', content: 'hello' }]; // a reload with the same last message
    s.panel.onHistory();
    await vi.advanceTimersByTimeAsync(AUTO_SUGGEST_MS);
    s.panel.onHistory();
    await vi.advanceTimersByTimeAsync(AUTO_SUGGEST_MS);
    expect(s.calls.suggest).toEqual(['']);
    s.composerText.value = '正在写';
    s.messages.value = [...s.messages.value, { sender: 'customer', content: 'new one' }];
    s.panel.onHistory();
    await vi.advanceTimersByTimeAsync(AUTO_SUGGEST_MS);
    expect(s.calls.suggest).toEqual(['']);
  });

  it('drops an answer that arrives after another conversation was opened', async () => {
    let release: (v: { text: string; source: string }[]) => void = () => undefined;
    const s = setup({ suggest: vi.fn(() => new Promise((r) => (release = r))) as unknown as PanelApi['suggest'] });
    vi.useFakeTimers();
    s.composerText.value = 'x';
    s.panel.onInput();
    await vi.advanceTimersByTimeAsync(TYPED_SUGGEST_MS);
    s.current.value = { session_id: 's2', status: 'active' };
    release([{ text: 'stale', source: 'kb' }]);
    await Promise.resolve();
    await nextTick();
    expect(s.panel.suggestions.value).toEqual([]);
  });
});

describe('live translation', () => {
  it('translates visitor messages one at a time and falls back to the text when the call fails', async () => {
    const s = setup({
      translate: vi.fn(async (t: string) => {
        if (t === 'bad') throw new Error('down');
        return `T(${t})`;
      }) as unknown as PanelApi['translate'],
    });
    s.messages.value = [
      { sender: 'customer', content: 'hello' },
      { sender: 'agent', content: '好' },
      { sender: 'customer', content: 'bad' },
    ];
    await s.panel.switchTranslation(true, 'en');
    await vi.waitFor(() => expect(s.messages.value[2].tr).toBe('bad'));
    expect(s.messages.value[0].tr).toBe('T(hello)');
    expect(s.messages.value[1].tr).toBeUndefined();
  });

  it('turns the switch back when the service refuses it', async () => {
    const s = setup({ toggleTranslate: vi.fn(async () => Promise.reject(new Error('没有权限'))) as unknown as PanelApi['toggleTranslate'] });
    await s.panel.switchTranslation(true, 'ja');
    expect(s.panel.translateEnabled.value).toBe(false);
    expect(s.panel.customerLang.value).toBe('en');
    expect(s.alerts).toEqual(['翻译设置失败：没有权限']);
  });

  it('loads the state on opening and keeps the stage when a change fails', async () => {
    const s = setup({
      translateStatus: vi.fn(async () => ({ enabled: true, lang: 'ja' })) as unknown as PanelApi['translateStatus'],
      setLifecycle: vi.fn(async () => Promise.reject(new Error('x'))) as unknown as PanelApi['setLifecycle'],
    });
    await s.panel.onOpened({ session_id: 's1', status: 'active' });
    expect(s.panel.translateEnabled.value).toBe(true);
    expect(s.panel.customerLang.value).toBe('ja');
    expect(s.panel.tags.value).toEqual(['VIP']);
    await s.panel.changeStage('lost');
    expect(s.panel.stage.value).toBe('member');
    expect(s.alerts).toEqual(['更新失败：x']);
  });
});

describe('panel rows', () => {
  it('unified line, channels and track', () => {
    expect(unifiedLine({ unified: {} })).toBe('');
    expect(unifiedLine({ unified: { customer_id: 1, total_sessions: 1, merged: true } })).toBe('');
    expect(unifiedLine({ unified: { customer_id: 1, total_sessions: 1, merged: false } })).toBe('首次来访');
    const two = { unified: { customer_id: 1, total_sessions: 3, channels: [{ source: 'web' }, { source: 'wechat' }] } };
    expect(unifiedLine(two)).toBe('已合并 2 渠道 · 累计 3 次会话');
    expect(channelsLine(two)).toBe('网页 / 公众号');
    expect(trackRows({ utm_medium: 'cpc' })).toEqual([]);
    expect(trackRows({ utm_source: 'bd', utm_campaign: 'x', ip: '1.2.3.4' })).toEqual([
      { label: 'UTM', value: 'bd / x' },
      { label: 'IP', value: '1.2.3.4' },
    ]);
  });
});
