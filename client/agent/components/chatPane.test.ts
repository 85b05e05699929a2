import { describe, it, expect } from 'vitest';
import { mount } from '@vue/test-utils';
import { ref } from 'vue';
import ChatPane from './ChatPane.vue';
import { createWorkbench, WORKBENCH_KEY } from '../workbench';
import type { AgentApi } from '../api';
import type { Conversation, HistoryResponse } from '../types';
import type { SocketLike } from '../useAgentSocket';

async function mountWith(status: string, role: string, history: Partial<HistoryResponse> = {}) {
  const session: Conversation = { session_id: 's1', status, customer_name: '陈先生' };
  const api = {
    history: async () => ({ session, messages: [], members: [], ...history }),
  } as unknown as AgentApi;
  const wb = createWorkbench({
    api,
    role,
    uid: 1,
    nickname: 'me',
    compact: false,
    alert: () => undefined,
    confirm: () => true,
    prompt: () => null,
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
    ['waiting', 'agent', ['接入会话', '邀请'], false],
    ['active', 'agent', ['结束会话', '邀请', '多人同席'], true],
    ['active', 'admin', ['结束会话', '抢占', '邀请', '多人同席'], true],
    ['closed', 'admin', [], false],
  ])('%s as %s', async (status, role, buttons, composerOn) => {
    const w = await mountWith(status, role);
    expect(headerButtons(w)).toEqual(buttons);
    const input = w.find('input[placeholder="回复客户（Enter 发送）"]');
    expect((input.element as HTMLInputElement).disabled).toBe(!composerOn);
    const toolbar = w.findAll('.toolbar button');
    expect(toolbar.map((b) => b.attributes('title'))).toEqual(['发送链接', '表情', '图片', '视频', '音频', '文件/文档', '发送语音消息']);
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
});
