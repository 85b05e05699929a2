import { describe, it, expect } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { ref } from 'vue';
import ChatPane from './ChatPane.vue';
import { createWorkbench, WORKBENCH_KEY } from '../workbench';
import type { AgentApi } from '../api';
import type { Conversation, HistoryResponse } from '../types';
import type { SocketLike } from '../useAgentSocket';

const sent: string[] = [];

async function mountWith(status: string, role: string, history: Partial<HistoryResponse> = {}, extra: Partial<Conversation> = {}) {
  const session: Conversation = { session_id: 's1', status, customer_name: '陈先生', ...extra };
  const api = {
    history: async () => ({ session, messages: [], members: [], ...history }),
    sendMessage: async (body: { content: string }) => void sent.push(body.content),
  } as unknown as AgentApi;
  const wb = createWorkbench({
    api,
    role,
    uid: 1,
    nickname: 'me',
    compact: false,
    alert: () => undefined,
    inform: () => undefined,
    confirm: async () => true,
    prompt: async () => null,
    notify: () => undefined,
    setTrayBadge: () => undefined,
    errorText: () => '',
    socketUrl: () => '',
    createSocket: () => ({}) as SocketLike,
    signOut: () => undefined,
    recorder: { recording: ref(false), seconds: ref(0), start: async () => undefined, stop: async () => null, cancel: () => undefined },
  });
  await wb.openConversation(session);
  const wrapper = mount(ChatPane, { global: { provide: { [WORKBENCH_KEY as symbol]: wb } } });
  await wrapper.vm.$nextTick();
  return wrapper;
}

const headerButtons = (w: Awaited<ReturnType<typeof mountWith>>) =>
  w.findAll('.chat-head button').map((b) => b.text().replace(/\s+/g, ''));

describe('chat pane by status and role', () => {
  it.each([
    ['waiting', 'agent', ['接入会话', '邀请', '📦订单', '🌐'], false],
    ['active', 'agent', ['结束会话', '邀请', '📦订单', '🌐', '多人同席'], true],
    ['active', 'admin', ['结束会话', '抢占', '邀请', '📦订单', '🌐', '多人同席'], true],
    ['closed', 'admin', ['📦订单', '🌐'], false],
  ])('%s as %s', async (status, role, buttons, composerOn) => {
    const w = await mountWith(status, role);
    expect(headerButtons(w)).toEqual(buttons);
    const input = w.find('textarea[placeholder="回复客户（Enter 发送）"]');
    expect((input.element as HTMLTextAreaElement).disabled).toBe(!composerOn);
    const toolbar = w.findAll('.toolbar button');
    expect(toolbar.map((b) => b.attributes('title'))).toEqual(['发送链接', '表情', '图片', '视频', '音频', '文件/文档', '发送产品卡片', '发送语音消息']);
    expect(toolbar.every((b) => (b.element as HTMLButtonElement).disabled === !composerOn)).toBe(true);
  });

  it('a closed conversation shows its rating or "未评价"', async () => {
    const rated = await mountWith('closed', 'agent', { rating: 4, rating_note: '很快' });
    expect(rated.find('.rating').text()).toBe('★4');
    expect(rated.find('.rating').attributes('title')).toBe('很快');
    const unrated = await mountWith('closed', 'agent');
    expect(unrated.find('.rating').text()).toBe('★未评价');
    expect(unrated.find('.rating').attributes('title')).toBe('客户满意度');
  });

  it('renders every message kind from the data, with agent names only while several are seated', async () => {
    const w = await mountWith('active', 'agent', {
      members: [
        { user_id: 1, name: 'me', role: 'owner', online: true },
        { user_id: 2, name: 'li', role: 'colleague', online: false },
      ],
      messages: [
        { sender: 'system', content: '会话已接入' },
        { sender: 'system', order: { status_text: '已发货', amount_fen: 12990, item_name: '猫粮', order_no: 'QV1' } },
        { sender: 'ai', content: '您好' },
        { sender: 'agent', content: 'translated', content_original: '原文', agent_name: '小王' },
        { sender: 'customer', media_type: 'image', media_url: '/uploads/a.png', file_name: 'a.png' },
        { sender: 'customer', media_type: 'audio', media_url: '/uploads/v.wav', content: '0:07' },
        { sender: 'agent', media_type: 'file', media_url: 'javascript:alert(1)', file_name: 'x.pdf' },
        { sender: 'agent', card: { title: '猫砂', price: 39, unit: '袋', action: { label: '购买' } }, content: '推荐这款', agent_name: '小李' },
      ],
    });
    const text = w.find('.messages').text();
    expect(text).toContain('会话已接入');
    expect(w.findAll('.order-notice > *').map((e) => e.text())).toEqual(['已发货', '¥129.90', '猫粮', '单号 QV1']);
    expect(w.find('.from-ai .tag').text()).toBe('AI');
    expect(text).toContain('原文');
    expect(text).not.toContain('translated');
    expect(text).toContain('· 小王');
    expect(w.find('img.image').attributes('src')).toBe('/uploads/a.png');
    expect(w.find('audio').exists()).toBe(true);
    expect(text).toContain('0:07');
    expect(w.find('a.file').attributes('href')).toBeUndefined();
    expect(w.find('.card').text()).toContain('¥39/袋');
    expect(w.find('.card').text()).toContain('购买 →');
    expect(text).toContain('推荐这款');
    expect(text).toContain('· 小李');
  });

  it('a closed conversation shows its summary and the visitor\'s rating note', async () => {
    const w = await mountWith('closed', 'agent', { rating: 2, rating_note: '回复太慢' }, { summary: '售后问题：退货流程已说明' });
    expect(w.find('[data-test="closed-notes"]').text()).toBe('会话小结售后问题：退货流程已说明客户评价★2 回复太慢');
    const bare = await mountWith('closed', 'agent', {}, { summary: '：已答复' });
    expect(bare.find('[data-test="closed-notes"]').text()).toBe('会话小结已答复');
    const active = await mountWith('active', 'agent', {}, { summary: '' });
    expect(active.find('[data-test="closed-notes"]').exists()).toBe(false);
  });

  it('every message carries its time', async () => {
    const today = new Date().toISOString().slice(0, 10);
    const w = await mountWith('active', 'agent', {
      messages: [
        { sender: 'customer', content: '在吗', created_at: `${today}T09:05:33` },
        { sender: 'agent', content: '在的', created_at: '2025-12-31T23:59:00' },
      ],
    });
    expect(w.findAll('.messages time').map((t) => t.text())).toEqual(['09:05', '12-31 23:59']);
  });

  it.each([
    ['Enter sends', { key: 'Enter' }, ['第一行']],
    ['Shift+Enter breaks the line instead', { key: 'Enter', shiftKey: true }, []],
    ['Enter that confirms an input-method candidate does not send', { key: 'Enter', isComposing: true }, []],
    ['Enter reported as key code 229 by the input method does not send', { key: 'Enter', keyCode: 229 }, []],
  ])('composer: %s', async (_name, key, expected) => {
    sent.length = 0;
    const w = await mountWith('active', 'agent');
    const box = w.find('textarea[aria-label="回复内容"]');
    await box.setValue('第一行');
    await box.trigger('keydown', key);
    await flushPromises();
    expect(sent).toEqual(expected);
  });
});
