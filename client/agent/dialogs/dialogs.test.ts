import { describe, expect, it, vi } from 'vitest';
import { channelOfSession, nextYear } from './dialogState';
import { createSkills } from './skills';

describe('service dialog rules', () => {
  it('a conversation id names its channel only as prefix:digits:rest', () => {
    expect(channelOfSession('wechat:17:abc')).toBe(17);
    expect(channelOfSession('17:abc')).toBeUndefined();
    expect(channelOfSession('a:17:b:c')).toBeUndefined();
    expect(channelOfSession('a:1x:b')).toBeUndefined();
  });

  it('the renewal date is a year later; 29 February becomes 1 March', () => {
    expect(nextYear('2025-06-30')).toBe('2026-06-30');
    expect(nextYear('2024-02-29')).toBe('2025-03-01');
    expect(nextYear('2027-02-29T00:00:00')).toBe('2028-02-29');
    expect(nextYear('')).toBe('');
  });
});

describe('skills', () => {
  it('a list that failed to load is never saved over the stored one', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockRejectedValueOnce(new Error('offline'));
    const save = vi.fn().mockResolvedValue(undefined);
    const s = createSkills(load, save);
    await s.fetch();
    s.toggle('售后');
    const error = await s.commit((e) => String(e));
    expect(error).toMatch(/^技能保存失败：/);
    expect(save).not.toHaveBeenCalled();

    // Once the stored list loads, the change is saved with it, not instead of it.
    load.mockResolvedValueOnce(['投诉']);
    await s.fetch();
    s.toggle('售后');
    expect(await s.commit((e) => String(e))).toBe('');
    expect(save).toHaveBeenCalledWith(['投诉', '售后']);
    expect(s.dirty.value).toBe(false);
  });

  it('own skills are trimmed, capped at 30 characters and never doubled', () => {
    const s = createSkills(vi.fn(), vi.fn());
    expect(s.add('  大客户  ')).toBe(true);
    expect(s.add('大客户')).toBe(false);
    s.add('x'.repeat(40));
    expect(s.list.value).toEqual(['大客户', 'x'.repeat(30)]);
  });
});
