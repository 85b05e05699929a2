import { initialOf } from './labels';
import type { Participant } from './types';

export const DEFAULT_MAX_COLLEAGUES = 5;

/** The agent's own seat: by user id, or by nickname when the id is unknown (0). */
export function findMySeat(members: readonly Participant[], uid: number, nickname: string): Participant | undefined {
  if (uid !== 0) return members.find((m) => Number(m.user_id) === uid);
  return members.find((m) => m.name === nickname);
}

export interface SeatButton {
  initials: Array<{ initial: string; offline: boolean }>;
  /** Members beyond the first three ("+{extra}"), 0 for none. */
  extra: number;
  /** "协作{count}" when more than one is seated, else empty. */
  label: string;
  title: string;
}

export function seatButton(members: readonly Participant[]): SeatButton {
  const count = members.length;
  return {
    initials: members.slice(0, 3).map((m) => ({ initial: initialOf(m.name), offline: m.online === false })),
    extra: Math.max(0, count - 3),
    label: count > 1 ? `协作${count}` : '',
    title: count > 1 ? `${count} 人同席，点击查看协作者` : '多人同席：邀请同事一起接待',
  };
}

/** Colleagues that can still join: the owner does not count against the limit. */
export function seatsLeft(max: number, memberCount: number): number {
  return Math.max(0, max - Math.max(0, memberCount - 1));
}

export function seatingFooter(max: number, memberCount: number): string {
  return `同席最多 ${max} 名协作者，当前还可加入 ${seatsLeft(max, memberCount)} 人；邀请可跨分组，移出仅接待坐席或管理员可操作。`;
}

export interface SeatActions {
  canAdd: boolean;
  canJoin: boolean;
  joinEnabled: boolean;
  canLeave: boolean;
  /** "移出" on colleague rows. */
  canRemove: boolean;
}

export function seatActions(mine: Participant | undefined, role: string, active: boolean): SeatActions {
  const seated = !!mine;
  const owner = mine?.role === 'owner';
  return {
    canAdd: (role === 'admin' || seated) && active,
    canJoin: !seated,
    joinEnabled: !seated && active,
    canLeave: seated && !owner,
    canRemove: owner || role === 'admin',
  };
}
