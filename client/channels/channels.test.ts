import { describe, expect, it } from 'vitest';
import type { Channel } from './api';
import { buildBody, defaultForm, formFromChannel, snapshotOf, switchKind, toggleIn } from './editorForm';
import { chatAddress, iframeHeight, iframeSnippet, widgetSnippet, type EmbedState } from './embedSnippets';
import { bindingChips, filterChannels, maskToken } from './kinds';

const channel = (over: Partial<Channel>): Channel => ({
  id: 1, name: '', channel_type: 'web', app_id: '', token: '', callback_url: '', status: true, bind_type: '',
  kb_categories: [], bot_ids: [], flow_ids: [], group_ids: [], shop_ids: [], extra: {}, widget_config: {}, ...over,
});

describe('channel list rules', () => {
  it('filters by name, AppID or id, ignoring case', () => {
    const list = [channel({ id: 112, name: 'a' }), channel({ id: 2, name: 'Shop12' }), channel({ id: 3, app_id: 'WX12ab' }), channel({ id: 4, name: 'x' })];
    expect(filterChannels(list, ' 12 ').map((c) => c.id)).toEqual([112, 2, 3]);
    expect(filterChannels(list, 'wx12AB').map((c) => c.id)).toEqual([3]);
    expect(filterChannels(list, '')).toHaveLength(4);
  });

  it('masks tokens and names binding chips, unknown ids as #id', () => {
    expect(maskToken('')).toBe('-');
    expect(maskToken('abcdefghijkl')).toBe('abcdefgh••••••••');
    const names = { bots: new Map([[1, '售前']]), flows: new Map(), groups: new Map([[5, '海外组']]), shops: new Map() };
    expect(bindingChips(channel({ kb_categories: ['物流'], bot_ids: [1, 9], group_ids: [5] }), names)).toEqual([
      '知识·物流', '机器人·售前', '机器人·#9', '分组·海外组',
    ]);
  });
});

describe('embed snippets', () => {
  const state = (over: Partial<EmbedState> = {}): EmbedState => ({
    origin: 'https://kf.example.test/', company: 3, channelId: 4, channelName: '官网', transparent: true, height: 600, ...over,
  });

  it('carries the encoded source, then the tenant when known', () => {
    expect(chatAddress(state())).toBe('https://kf.example.test/chat?source=%E5%AE%98%E7%BD%91&company=3');
    expect(chatAddress(state({ company: 0, channelName: '' }))).toBe('https://kf.example.test/chat?source=web');
  });

  it('builds the widget snippet with aligned comments and optional lines', () => {
    const code = widgetSnippet(state());
    expect(code.split('\n')[0]).toBe('<script>');
    expect(code).toContain('    companyId: 3,');
    expect(code).toContain('    channelId: 4,');
    expect(code.endsWith('<script src="https://kf.example.test/widget.js"></script>')).toBe(true);
    const examples = code.split('\n').filter((l) => l.startsWith('    // ') && l.indexOf('// ', 7) > 0);
    expect(examples).toHaveLength(7);
    // Comments start at the 41st column; each CJK character takes two columns.
    expect(examples[0].indexOf('// ', 7)).toBe(40);
    expect(examples[5]).toBe(`    // bubbleText:  "在线客服",${' '.repeat(9)}// 悬浮图标悬停提示文案`);
    expect(widgetSnippet(state({ company: 0 }))).not.toContain('companyId');
  });

  it('clamps the iframe height and adds its parameters', () => {
    expect([100, 5000, '', 0, 'x', 700].map((h) => iframeHeight(h))).toEqual([320, 2000, 600, 600, 600, 700]);
    const code = iframeSnippet(state({ transparent: false, height: 100 }));
    expect(code).toContain('&embed=1"');
    expect(code).toContain('height:320px;');
    expect(code.split('\n')).toHaveLength(6);
  });
});

describe('editor form', () => {
  it('empties platform fields on a kind change and keeps shops only for e-commerce', () => {
    const form = formFromChannel(channel({ channel_type: 'ecommerce', app_id: 'a', shop_ids: [1], bot_ids: [2] }));
    form.app_secret = 's';
    switchKind(form, 'ecommerce');
    expect(form.app_id).toBe('a');
    switchKind(form, 'line');
    expect([form.app_id, form.app_secret, form.aes_key, form.shop_ids, form.bot_ids]).toEqual(['', '', '', [], [2]]);
  });

  it('keeps the picking order of flows and sends routing in lists', () => {
    let flows: number[] = [];
    flows = toggleIn(flows, 'B' as unknown as number);
    flows = toggleIn(flows, 'A' as unknown as number);
    expect(flows).toEqual(['B', 'A']);
    expect(toggleIn(flows, 'B' as unknown as number)).toEqual(['A']);
    const body = buildBody({ ...defaultForm(), name: ' x ' }, { title: 't' });
    expect([body.name, body.bot_id, body.flow_id, body.widget_config]).toEqual([' x ', 0, 0, { title: 't' }]);
  });

  it('sees a restored override as no change', () => {
    const form = defaultForm();
    const snap = snapshotOf(form, {});
    const overrides: Record<string, string> = { title: 'x' };
    expect(snapshotOf(form, overrides)).not.toBe(snap);
    delete overrides.title;
    expect(snapshotOf(form, overrides)).toBe(snap);
  });
});
