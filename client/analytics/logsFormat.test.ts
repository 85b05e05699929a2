import { describe, expect, it } from 'vitest';
import { drawerTime, labelOf, mediaLabel, SESSION_STATUS, shortTime, stars, trackRows } from './logsFormat';

describe('logs display forms', () => {
  it.each([
    ['2026-03-05T01:02:03', '2026-03-05 01:02:03', '03-05 01:02'],
    ['', '-', '-'],
    [null, '-', '-'],
  ])('times of %s', (value, short, drawer) => {
    expect(shortTime(value)).toBe(short);
    expect(drawerTime(value)).toBe(drawer);
  });

  it('labels, with unknown values shown as they are', () => {
    expect(labelOf(SESSION_STATUS, 'closed')).toBe('已结束');
    expect(labelOf(SESSION_STATUS, 'odd')).toBe('odd');
    expect(mediaLabel('')).toBe('文本');
    expect(mediaLabel('image')).toBe('图片');
  });

  it('a rating of 3 is three filled and two empty stars; none is 未评价', () => {
    expect(stars(3)).toBe('★★★☆☆');
    expect(stars(null)).toBe('未评价');
  });

  it('track rows only for keys with a value, in display order', () => {
    expect(trackRows({ user_agent: 'UA', ip: '1.2.3.4', referer: '' })).toEqual([
      ['IP', '1.2.3.4'],
      ['User-Agent', 'UA'],
    ]);
    expect(trackRows({ ip: null })).toEqual([]);
  });
});

describe('audit labels', () => {
  it('labels roles and actions, and shows view and unknown values as they are', async () => {
    const f = await import('./logsFormat');
    expect([f.roleLabel('admin'), f.roleLabel('superadmin'), f.roleLabel(''), f.roleLabel('bot')]).toEqual(['管理员', '平台运营', '-', 'bot']);
    expect([f.labelOf(f.ACTION, 'login'), f.labelOf(f.ACTION, 'view'), f.labelOf(f.ACTION, 'other')]).toEqual(['登录', 'view', '其他']);
    expect([f.triggerTone('emergency_safety'), f.triggerTone('something')]).toEqual(['danger', 'muted']);
  });
});
