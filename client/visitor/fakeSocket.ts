// Test support: a WebSocket stand-in that tests drive by hand.
import type { ChatSocket } from './visitorChat';

/** A WebSocket stand-in the test drives: it records what the page sends and when. */
export class FakeSocket implements ChatSocket {
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onclose: ((ev: CloseEvent) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  sent: { at: number; frame: Record<string, unknown> }[] = [];
  closedByPage = false;
  /** An open socket whose sends throw (a half-dead connection). */
  failSends = false;
  constructor(readonly sessionId: string) {}
  send(data: string): void {
    if (this.readyState !== 1 || this.failSends) throw new Error('not open');
    this.sent.push({ at: Date.now(), frame: JSON.parse(data) });
  }
  close(): void {
    this.closedByPage = true;
    this.readyState = 3;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  drop(code = 1006): void {
    this.readyState = 3;
    this.onclose?.({ code } as CloseEvent);
  }
  push(frame: Record<string, unknown>): void {
    this.onmessage?.({ data: JSON.stringify(frame) } as MessageEvent);
  }
  types(): string[] {
    return this.sent.map((s) => String(s.frame.type));
  }
}

