// Fixed geometry of the flow canvas: node boxes, edge curves with their label pills, the placement
// grid, and the link-drop target search.
import type { FlowEdge, FlowNode } from './api';

export const NODE_W = 148;
export const NODE_H = 54;
export const MIN_CANVAS_H = 560;
export const GRID = { x0: 40, dx: 200, y0: 30, dy: 110, columns: 4, rows: 64 };
export const SNAP_DISTANCE = 40;
export const HISTORY_LIMIT = 50;

export interface Point {
  x: number;
  y: number;
}

export function canvasHeight(nodes: FlowNode[]): number {
  const bottom = nodes.reduce((m, n) => Math.max(m, n.y + NODE_H), 0);
  return Math.max(MIN_CANVAS_H, bottom + 60);
}

export interface EdgeShape {
  path: string;
  mid: Point;
  start: Point;
  end: Point;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The cubic curve from S to T, control points moved down by k. */
export function edgeShape(s: Point, t: Point, k = 0): EdgeShape {
  const forward = t.x >= s.x;
  const start = { x: s.x + NODE_W, y: s.y + NODE_H / 2 };
  const end = forward ? { x: t.x, y: t.y + NODE_H / 2 } : { x: t.x + NODE_W, y: t.y + NODE_H / 2 };
  const d = Math.abs(end.x - start.x);
  const handle = clamp(forward ? d / 2 + 24 : d / 2 + 80, 48, 200);
  const c1 = { x: start.x + handle, y: start.y + k };
  const c2 = { x: forward ? end.x - handle : end.x + handle, y: end.y + k };
  const mid = { x: (start.x + 3 * c1.x + 3 * c2.x + end.x) / 8, y: (start.y + 3 * c1.y + 3 * c2.y + end.y) / 8 };
  return { path: `M ${start.x} ${start.y} C ${c1.x} ${c1.y}, ${c2.x} ${c2.y}, ${end.x} ${end.y}`, mid, start, end };
}

/** The preview curve from a node's exit point to the pointer. */
export function previewPath(s: Point, p: Point): string {
  const start = { x: s.x + NODE_W, y: s.y + NODE_H / 2 };
  const h = Math.max(40, Math.min(200, Math.abs(p.x - start.x) / 2));
  return `M ${start.x} ${start.y} C ${start.x + h} ${start.y}, ${p.x - h} ${p.y}, ${p.x} ${p.y}`;
}

/** The label as drawn: trimmed, cut to 9 characters and "…" when longer than 10. */
export function labelText(label: string): string {
  const chars = Array.from(label.trim());
  return chars.length > 10 ? `${chars.slice(0, 9).join('')}…` : chars.join('');
}

export function labelBoxWidth(text: string): number {
  return Math.max(28, 12 * Array.from(text).length + 14);
}

/** Vertical offsets of edges sharing source and target, in list order: 0, −26, +26, −52, +52, … */
export function edgeOffsets(edges: FlowEdge[]): Map<string, number> {
  const seen = new Map<string, number>();
  const out = new Map<string, number>();
  for (const e of edges) {
    const key = `${e.source}\u0000${e.target}`;
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    out.set(e.id, n === 0 ? 0 : (n % 2 === 1 ? -1 : 1) * 26 * Math.ceil(n / 2));
  }
  return out;
}

/** The first grid position no node crowds (less than 200 across and 110 down), row by row. */
export function freeGridPosition(nodes: FlowNode[]): Point {
  for (let row = 0; row < GRID.rows; row++) {
    for (let col = 0; col < GRID.columns; col++) {
      const x = GRID.x0 + GRID.dx * col;
      const y = GRID.y0 + GRID.dy * row;
      const taken = nodes.some((n) => Math.abs(n.x - x) < GRID.dx && Math.abs(n.y - y) < GRID.dy);
      if (!taken) return { x, y };
    }
  }
  return { x: 40, y: 7070 };
}

export function distanceToBox(p: Point, n: FlowNode): number {
  const dx = Math.max(n.x - p.x, 0, p.x - (n.x + NODE_W));
  const dy = Math.max(n.y - p.y, 0, p.y - (n.y + NODE_H));
  return Math.hypot(dx, dy);
}

export function nodeAt(nodes: FlowNode[], p: Point, except?: string): FlowNode | undefined {
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    if (n.id !== except && distanceToBox(p, n) === 0) return n;
  }
  return undefined;
}

/** Where a dragged link lands: the node under the pointer, else the nearest within 40 px (source excluded). */
export function dropTarget(nodes: FlowNode[], p: Point, source: string): FlowNode | undefined {
  const under = nodeAt(nodes, p, source);
  if (under) return under;
  let best: FlowNode | undefined;
  let bestD = Infinity;
  for (const n of nodes) {
    if (n.id === source) continue;
    const d = distanceToBox(p, n);
    if (d <= SNAP_DISTANCE && d < bestD) {
      best = n;
      bestD = d;
    }
  }
  return best;
}

/** A dragged node's new position, kept inside the canvas. */
export function dragTo(n: Point, dx: number, dy: number, width: number, height: number): Point {
  return { x: clamp(n.x + dx, 0, Math.max(0, width - NODE_W)), y: clamp(n.y + dy, 0, Math.max(0, height - NODE_H)) };
}
