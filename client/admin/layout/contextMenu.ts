// Where the tab context menu opens. It is 160 px wide and at most 200 px high; it must end 8 px inside the
// window and never come closer than 8 px to its top or left edge.

export const MENU_WIDTH = 160;
export const MENU_MAX_HEIGHT = 200;
export const EDGE = 8;
export const BELOW_ANCHOR = 6;

export interface Point {
  x: number;
  y: number;
}
export interface AnchorRect {
  right: number;
  bottom: number;
}
export interface Viewport {
  width: number;
  height: number;
}

/** `pointer` is null when the opening event carried no pointer position (keyboard): the menu then opens
 *  with its right edge at the anchor's right edge, 6 px below it. */
export function menuPosition(pointer: Point | null, anchor: AnchorRect, view: Viewport): { left: number; top: number } {
  let left = pointer ? pointer.x : anchor.right - MENU_WIDTH;
  let top = pointer ? pointer.y : anchor.bottom + BELOW_ANCHOR;
  left = Math.min(left, view.width - MENU_WIDTH - EDGE);
  top = Math.min(top, view.height - MENU_MAX_HEIGHT - EDGE);
  return { left: Math.max(left, EDGE), top: Math.max(top, EDGE) };
}

/** The pointer position of an opening event, or null for keyboard-made events (no position, detail 0). */
export function pointerOf(e: Event): Point | null {
  if (!(e instanceof MouseEvent)) return null;
  if (e.detail === 0 && e.clientX === 0 && e.clientY === 0) return null;
  return { x: e.clientX, y: e.clientY };
}
