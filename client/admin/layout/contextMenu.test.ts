import { describe, expect, it } from 'vitest';
import { menuPosition, pointerOf } from './contextMenu';

const view = { width: 1000, height: 700 };
const anchor = { right: 400, bottom: 90 };

describe('context menu geometry', () => {
  it.each([
    ['room enough: at the pointer', { x: 300, y: 200 }, { left: 300, top: 200 }],
    ['near the right edge: moved left to end 8 px inside', { x: 950, y: 200 }, { left: 1000 - 160 - 8, top: 200 }],
    ['near the bottom: moved up to end 8 px inside', { x: 300, y: 650 }, { left: 300, top: 700 - 200 - 8 }],
    ['bottom-right corner: both', { x: 999, y: 699 }, { left: 832, top: 492 }],
    ['top-left corner: never closer than 8 px', { x: 2, y: 3 }, { left: 8, top: 8 }],
    ['keyboard: right edge at the anchor, 6 px below', null, { left: 240, top: 96 }],
  ])('%s', (_n, pointer, pos) => {
    expect(menuPosition(pointer, anchor, view)).toEqual(pos);
  });

  it('a window smaller than the menu still keeps 8 px from top and left', () => {
    expect(menuPosition({ x: 50, y: 50 }, anchor, { width: 100, height: 100 })).toEqual({ left: 8, top: 8 });
  });

  it('keyboard-anchored menu near the left edge is pushed inside', () => {
    expect(menuPosition(null, { right: 100, bottom: 40 }, view)).toEqual({ left: 8, top: 46 });
  });

  it('tells pointer events from keyboard-made ones', () => {
    expect(pointerOf(new MouseEvent('contextmenu', { clientX: 12, clientY: 34 }))).toEqual({ x: 12, y: 34 });
    expect(pointerOf(new MouseEvent('click', { detail: 0 }))).toBeNull();
    expect(pointerOf(new KeyboardEvent('keydown'))).toBeNull();
  });
});
