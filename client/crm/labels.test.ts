import { describe, expect, it } from 'vitest';
import { daysLeftLabel, lifecycleLabel, nextYear, sourceLabel, ticketMoves, yuan } from './labels';

describe('customer-relations labels', () => {
  it('offers the ticket moves of each status', () => {
    expect(ticketMoves('open').map((m) => m.label)).toEqual(['受理', '关闭']);
    expect(ticketMoves('processing').map((m) => m.to)).toEqual(['resolved', 'closed']);
    expect(ticketMoves('resolved').map((m) => m.to)).toEqual(['closed']);
    expect(ticketMoves('closed')).toEqual([{ label: '重开', to: 'open' }]);
  });

  it('prefills a renewal one year on, 29 February becoming 1 March', () => {
    expect(nextYear('2025-06-30')).toBe('2026-06-30');
    expect(nextYear('2024-02-29')).toBe('2025-03-01');
    expect(nextYear('')).toBe('');
  });

  it('labels days left, stages, sources and amounts', () => {
    expect(daysLeftLabel(null)).toBeNull();
    expect(daysLeftLabel(-3)).toEqual({ text: '已过期 3 天', tone: 'overdue' });
    expect(daysLeftLabel(0)).toEqual({ text: '今天到期', tone: 'soon' });
    expect(daysLeftLabel(10)?.tone).toBe('soon');
    expect(daysLeftLabel(11)?.tone).toBe('fine');
    expect(lifecycleLabel(undefined)).toBe('新客');
    expect(lifecycleLabel('vip')).toBe('vip');
    expect(sourceLabel('')).toBe('-');
    expect(sourceLabel('wechat')).toBe('公众号');
    expect(yuan(1234567.5)).toBe('¥1,234,567.5');
  });
});
