import { describe, it, expect } from 'vitest';
import { findMySeat, seatButton, seatingFooter, seatActions } from './seating';
import type { Participant } from './types';

const member = (user_id: number, name: string, role = 'colleague', online = true): Participant => ({ user_id, name, role, online });
const team = (n: number) => Array.from({ length: n }, (_, i) => member(i + 1, ['amy', 'bob', '', 'dan', 'eve'][i] ?? `m${i}`, i === 0 ? 'owner' : 'colleague', i !== 1));

describe('seating', () => {
  it.each([
    [1, ['A'], 0, '', '多人同席：邀请同事一起接待'],
    [3, ['A', 'B', '?'], 0, '协作3', '3 人同席，点击查看协作者'],
    [5, ['A', 'B', '?'], 2, '协作5', '5 人同席，点击查看协作者'],
  ])('button with %i members', (n, initials, extra, label, title) => {
    const b = seatButton(team(n));
    expect(b.initials.map((i) => i.initial)).toEqual(initials);
    expect(b.initials[1]?.offline ?? true).toBe(true);
    expect([b.extra, b.label, b.title]).toEqual([extra, label, title]);
  });

  it.each([
    [5, 1, 5],
    [5, 6, 0],
    [5, 0, 5],
    [3, 2, 2],
  ])('max %i with %i members leaves %i', (max, members, left) => {
    expect(seatingFooter(max, members)).toContain(`当前还可加入 ${left} 人`);
  });

  it('recognises its own seat by id, or by nickname when the id is 0', () => {
    const members = [member(7, '小王', 'owner'), member(9, '小李')];
    expect(findMySeat(members, 9, '小王')?.name).toBe('小李');
    expect(findMySeat(members, 0, '小王')?.user_id).toBe(7);
    expect(findMySeat(members, 3, '小王')).toBeUndefined();
  });

  it.each([
    ['owner', member(1, 'a', 'owner'), 'agent', { canAdd: true, canJoin: false, canLeave: false, canRemove: true }],
    ['seated colleague', member(1, 'a'), 'agent', { canAdd: true, canJoin: false, canLeave: true, canRemove: false }],
    ['unseated agent', undefined, 'agent', { canAdd: false, canJoin: true, canLeave: false, canRemove: false }],
    ['unseated admin', undefined, 'admin', { canAdd: true, canJoin: true, canLeave: false, canRemove: true }],
  ])('%s', (_name, mine, role, expected) => {
    expect(seatActions(mine, role, true)).toMatchObject(expected);
  });
});
