import { describe, it, expect, vi, afterEach } from 'vitest';
import { handleAgentEvent, type EventContext } from './socketEvents';
import { useChatHints } from './useChatHints';

function context(openId: string | null) {
  const hints = useChatHints();
  const ctx = {
    openId: () => openId,
    customerName: (id: string) => (id === 's2' ? '王小姐' : undefined),
    notify: vi.fn(),
    reloadList: vi.fn(async () => undefined),
    reloadHistory: vi.fn(),
    reloadParticipants: vi.fn(),
    openFromList: vi.fn(),
    setVisitorTyping: hints.setVisitorTyping,
    setVisitorRead: hints.setVisitorRead,
    setPeerTyping: hints.setPeerTyping,
  } satisfies EventContext;
  return { ctx, hints };
}

afterEach(() => vi.useRealTimers());

describe('agent events (open conversation s1)', () => {
  it.each([
    // frame, notification, list reloads, history reloads, participant reloads
    [{ type: 'new_message', session_id: 's1', content: 'hi' }, null, 1, 1, 0],
    [{ type: 'new_message', session_id: 's2', content: 'x'.repeat(50) }, ['新消息', `王小姐：${'x'.repeat(40)}`], 1, 0, 0],
    [{ type: 'new_message', session_id: 's9' }, ['新消息', '客户：（消息）'], 1, 0, 0],
    [{ type: 'new_session' }, ['新会话排队', '客户进入排队，请及时接入'], 1, 0, 0],
    [{ type: 'message', session_id: 's2' }, null, 1, 0, 0],
    [{ type: 'message_update', session_id: 's1' }, null, 1, 1, 0],
    [{ type: 'session_closed', session_id: 's1' }, ['会话已结束', '由 同事 结束'], 1, 1, 0],
    [{ type: 'session_closed', session_id: 's2', by: '李四' }, ['会话已结束', '由 李四 结束'], 1, 0, 0],
    [{ type: 'party_invited', session_id: 's1', by: '张三' }, ['受邀协作', '张三 邀请你加入会话协作'], 1, 0, 1],
    [{ type: 'party_removed', session_id: 's2' }, ['协作已结束', '你已被移出该会话的协作席'], 1, 0, 0],
    [{ type: 'party_changed', session_id: 's1' }, null, 1, 0, 1],
    [{ type: 'party_changed', session_id: 's2' }, null, 0, 0, 0],
    [{ type: 'session_taken' }, null, 1, 0, 0],
    [{ type: 'quality_alert', sender: 'agent', note: 'n'.repeat(45), content: 'c'.repeat(30) }, ['质检提示', `您刚发送的回复：${'n'.repeat(40)}「${'c'.repeat(24)}」`], 0, 0, 0],
    [{ type: 'quality_alert', sender: 'customer' }, ['质检提示', '客户消息：「」'], 0, 0, 0],
    [{ type: 'something_new', session_id: 's1' }, null, 0, 0, 0],
  ])('%j', (frame, notification, lists, histories, parts) => {
    const { ctx } = context('s1');
    handleAgentEvent(frame, ctx);
    if (notification) expect(ctx.notify).toHaveBeenCalledWith(...notification);
    else expect(ctx.notify).not.toHaveBeenCalled();
    expect(ctx.reloadList).toHaveBeenCalledTimes(lists);
    expect(ctx.reloadHistory).toHaveBeenCalledTimes(histories);
    expect(ctx.reloadParticipants).toHaveBeenCalledTimes(parts);
  });

  it.each([
    [true, '会话已自动接入', '唯一在线坐席，已免等待接入'],
    [false, '会话已分配给您', '可在「进行中」查看'],
  ])('session_assigned (auto %s) opens the conversation after the list has loaded', async (auto, title, body) => {
    const { ctx } = context(null);
    let loaded!: () => void;
    ctx.reloadList.mockImplementation(() => new Promise<undefined>((r) => (loaded = () => r(undefined))));
    handleAgentEvent({ type: 'session_assigned', session_id: 's5', auto }, ctx);
    expect(ctx.notify).toHaveBeenCalledWith(title, body);
    await Promise.resolve();
    expect(ctx.openFromList).not.toHaveBeenCalled();
    loaded();
    await new Promise((r) => setTimeout(r, 0));
    expect(ctx.openFromList).toHaveBeenCalledWith('s5');
  });

  it('typing and read hints follow only the open conversation; a colleague hint hides after 4 s', () => {
    vi.useFakeTimers();
    const { ctx, hints } = context('s1');
    handleAgentEvent({ type: 'typing', session_id: 's2', typing: true }, ctx);
    handleAgentEvent({ type: 'read', session_id: 's2' }, ctx);
    expect(hints.visitorTyping.value).toBe(false);
    expect(hints.visitorRead.value).toBe(false);
    handleAgentEvent({ type: 'typing', session_id: 's1', typing: true }, ctx);
    handleAgentEvent({ type: 'read', session_id: 's1' }, ctx);
    expect(hints.visitorTyping.value).toBe(true);
    expect(hints.visitorRead.value).toBe(true);
    handleAgentEvent({ type: 'peer_typing', session_id: 's1', typing: true }, ctx);
    expect(hints.peerTyping.value).toBe('同事');
    vi.advanceTimersByTime(3000);
    handleAgentEvent({ type: 'peer_typing', session_id: 's1', typing: true, name: '小李' }, ctx);
    vi.advanceTimersByTime(3999);
    expect(hints.peerTyping.value).toBe('小李');
    vi.advanceTimersByTime(1);
    expect(hints.peerTyping.value).toBe('');
    handleAgentEvent({ type: 'peer_typing', session_id: 's1', typing: true, name: 'A' }, ctx);
    handleAgentEvent({ type: 'peer_typing', session_id: 's1', typing: false }, ctx);
    expect(hints.peerTyping.value).toBe('');
  });
});
