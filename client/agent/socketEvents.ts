import type { AgentFrame } from './useAgentSocket';

/** What the workbench offers to the live channel's events. */
export interface EventContext {
  /** Id of the conversation shown in the chat pane, or null. */
  openId(): string | null;
  /** `customer_name` of a conversation in the current list. */
  customerName(id: string): string | undefined;
  notify(title: string, body: string): void;
  reloadList(): Promise<void>;
  /** Plain history reload of the open conversation (its retry counter is not reset). */
  reloadHistory(): void;
  reloadParticipants(): void;
  /** Opens a conversation by id when the current list holds it. */
  openFromList(id: string): void;
  setVisitorTyping(typing: boolean): void;
  setVisitorRead(): void;
  setPeerTyping(typing: boolean, name: string): void;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

/** Reacts to one inbound event: notifications and reloads. Unknown types are ignored. */
export function handleAgentEvent(frame: AgentFrame, ctx: EventContext): void {
  const id = text(frame.session_id);
  const isOpen = id !== '' && ctx.openId() === id;
  switch (frame.type) {
    case 'typing':
      if (isOpen) ctx.setVisitorTyping(frame.typing === true);
      return;
    case 'read':
      if (isOpen) ctx.setVisitorRead();
      return;
    case 'peer_typing':
      if (isOpen) ctx.setPeerTyping(frame.typing === true, text(frame.name) || '同事');
      return;
    case 'party_changed':
      if (!isOpen) return;
      ctx.reloadParticipants();
      void ctx.reloadList();
      return;
    case 'party_invited':
      ctx.notify('受邀协作', `${text(frame.by) || '同事'} 邀请你加入会话协作`);
      void ctx.reloadList();
      if (isOpen) ctx.reloadParticipants();
      return;
    case 'party_removed':
      ctx.notify('协作已结束', '你已被移出该会话的协作席');
      if (isOpen) ctx.reloadParticipants();
      void ctx.reloadList();
      return;
    case 'session_closed':
      ctx.notify('会话已结束', `由 ${text(frame.by) || '同事'} 结束`);
      if (isOpen) ctx.reloadHistory();
      void ctx.reloadList();
      return;
    case 'quality_alert': {
      const who = frame.sender === 'agent' ? '您刚发送的回复' : '客户消息';
      ctx.notify('质检提示', `${who}：${text(frame.note).slice(0, 40)}「${text(frame.content).slice(0, 24)}」`);
      return;
    }
    case 'session_assigned':
      if (frame.auto === true) ctx.notify('会话已自动接入', '唯一在线坐席，已免等待接入');
      else ctx.notify('会话已分配给您', '可在「进行中」查看');
      void ctx.reloadList().then(() => {
        if (id) ctx.openFromList(id);
      });
      return;
    case 'new_session':
      ctx.notify('新会话排队', '客户进入排队，请及时接入');
      void ctx.reloadList();
      return;
    case 'new_message':
      if (!isOpen) {
        const name = ctx.customerName(id) || '客户';
        ctx.notify('新消息', `${name}：${text(frame.content).slice(0, 40) || '（消息）'}`);
      }
      void ctx.reloadList();
      if (isOpen) ctx.reloadHistory();
      return;
    case 'message':
    case 'message_update':
      void ctx.reloadList();
      if (isOpen) ctx.reloadHistory();
      return;
    case 'session_taken':
      void ctx.reloadList();
      return;
    default:
      return;
  }
}
