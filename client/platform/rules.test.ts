import { describe, expect, it } from 'vitest';
import { commissionText, discountText, moved, presetDuration, previewUrl, toFen, planName, timeText } from './rules';

describe('platform rules', () => {
  it('turns typed yuan into fen and rates into text', () => {
    expect(toFen('12.345')).toBe(1235);
    expect(toFen(0.1 + 0.2)).toBe(30);
    expect(discountText(1000)).toBe('原价');
    expect(discountText(550)).toBe('5.5 折');
    expect(discountText(600)).toBe('6.0 折');
    expect(commissionText(400)).toBe('40.0%');
  });

  it('presets the grant duration by the prices a plan has', () => {
    const cases = [
      [{ code: 'a', name: 'A', price_monthly: 100, price_yearly: 1000 }, { months: 12, lifetime: false }],
      [{ code: 'b', name: 'B', price_monthly: 100 }, { months: 1, lifetime: false }],
      [{ code: 'c', name: 'C', price_lifetime: 9000 }, { months: 12, lifetime: true }],
      [{ code: 'free', name: '体验版' }, { months: 12, lifetime: false }],
    ] as const;
    for (const [plan, want] of cases) expect(presetDuration(plan)).toEqual(want);
  });

  it('builds preview addresses and shows plans and times', () => {
    expect(previewUrl('https://site.example/', 'en_pricing', 'en')).toBe('https://site.example/en/pricing.html');
    expect(previewUrl('', 'zh_pricing', 'zh')).toBe('http://127.0.0.1:8081/pricing.html');
    expect(planName('pro', [{ code: 'pro', name: '专业版' }])).toBe('专业版');
    expect(planName('gone', [])).toBe('gone');
    expect(planName('', [])).toBe('-');
    expect(timeText('2026-05-01T08:30:11', 10)).toBe('2026-05-01');
    expect(timeText('', 10)).toBe('-');
  });

  it('moves list entries but not past either end', () => {
    expect(moved(['a', 'b', 'c'], 0, -1)).toEqual(['a', 'b', 'c']);
    expect(moved(['a', 'b', 'c'], 2, 1)).toEqual(['a', 'b', 'c']);
    expect(moved(['a', 'b', 'c'], 1, -1)).toEqual(['b', 'a', 'c']);
  });
});
