import { describe, expect, it } from 'vitest';
import { parseRuleKeywords, recordTime, thresholdPercent, triggerDetailText, triggerLabel } from './transferFormat';

describe('transfer rules page texts', () => {
  it('splits keywords at both commas and drops blanks', () => {
    expect(parseRuleKeywords('投诉，太差,, 垃圾')).toEqual(['投诉', '太差', '垃圾']);
    expect(parseRuleKeywords('  ')).toEqual([]);
  });

  it('shows thresholds as whole percentages', () => {
    expect(thresholdPercent(0.35)).toBe(35);
    expect(thresholdPercent(1)).toBe(100);
  });

  it.each([
    ['{"detail":"规则「投诉」","keywords":["投诉","太差"]}', '规则「投诉」 命中:投诉,太差'],
    ['{"detail":"自动应答已关闭"}', '自动应答已关闭'],
    ['客户点击了按钮', '客户点击了按钮'],
    ['{"keywords":["a"]}', ' 命中:a'],
  ])('detail %s → %s', (raw, shown) => {
    expect(triggerDetailText(raw)).toBe(shown);
  });

  it('labels known triggers and shows others as they are', () => {
    expect(triggerLabel('manual')).toBe('手动转人工');
    expect(triggerLabel('ai_disabled')).toBe('ai_disabled');
    expect(recordTime('2026-12-17T05:20:30')).toBe('2026-12-17 05:20:30');
  });
});
