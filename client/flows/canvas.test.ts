import { describe, expect, it } from 'vitest';
import type { FlowEdge, FlowNode } from './api';
import { canvasHeight, dropTarget, edgeOffsets, edgeShape, freeGridPosition, labelBoxWidth, labelText } from './canvasGeometry';
import { History, shortcutAllowed } from './history';
import { clickNode, movePointer, pressPort, release, startClickMode } from './linking';

const node = (id: string, x: number, y: number, type = 'message'): FlowNode => ({ id, type, name: id, x, y, config: {} });
const edge = (id: string, source: string, target: string, label = ''): FlowEdge => ({ id, source, target, label });

describe('canvas geometry', () => {
  it('places nine palette nodes four to a row', () => {
    const nodes: FlowNode[] = [];
    for (let i = 0; i < 9; i++) {
      const p = freeGridPosition(nodes);
      nodes.push(node(`n${i}`, p.x, p.y));
    }
    expect(nodes.slice(0, 4).map((n) => [n.x, n.y])).toEqual([[40, 30], [240, 30], [440, 30], [640, 30]]);
    expect(nodes.slice(4, 8).map((n) => n.y)).toEqual([140, 140, 140, 140]);
    expect([nodes[8].x, nodes[8].y]).toEqual([40, 250]);
  });

  it('draws forward and backward curves with clamped handles', () => {
    const f = edgeShape({ x: 40, y: 30 }, { x: 440, y: 30 });
    expect(f.path).toBe('M 188 57 C 338 57, 290 57, 440 57'); // d = 252: handle 150
    const b = edgeShape({ x: 440, y: 30 }, { x: 40, y: 140 }, -26);
    expect(b.start).toEqual({ x: 588, y: 57 });
    expect(b.end).toEqual({ x: 188, y: 167 });
    expect(b.path).toBe('M 588 57 C 788 31, 388 141, 188 167'); // d = 400: 280 clamped to 200
    expect(f.mid).toEqual({ x: 314, y: 57 });
  });

  it('offsets parallel edges 0, −26, +26 and cuts long labels', () => {
    const offs = edgeOffsets([edge('a', 's', 't'), edge('b', 's', 't'), edge('x', 's', 'u'), edge('c', 's', 't')]);
    expect([offs.get('a'), offs.get('b'), offs.get('c'), offs.get('x')]).toEqual([0, -26, 26, 0]);
    expect(labelText(' 一二三四五六七八九十壹 ')).toBe('一二三四五六七八九…');
    expect(labelText('一二三四五六七八九十')).toBe('一二三四五六七八九十');
    expect(labelBoxWidth('')).toBe(28);
    expect(labelBoxWidth('退款')).toBe(38);
  });

  it('grows the canvas below the lowest node', () => {
    expect(canvasHeight([node('a', 0, 100)])).toBe(560);
    expect(canvasHeight([node('a', 0, 600)])).toBe(714);
  });
});

describe('linking', () => {
  const nodes = [node('s', 40, 30, 'start'), node('a', 300, 30), node('b', 300, 200)];

  it('drops within 40 px of a node and not beyond', () => {
    expect(dropTarget(nodes, { x: 270, y: 50 }, 's')?.id).toBe('a');
    expect(dropTarget(nodes, { x: 250, y: 50 }, 's')).toBeUndefined();
    const near = release(movePointer(pressPort('s', { x: 188, y: 57 }), nodes, { x: 270, y: 50 }), nodes);
    expect(near.connect).toEqual({ source: 's', target: 'a' });
    const far = release(movePointer(pressPort('s', { x: 188, y: 57 }), nodes, { x: 250, y: 50 }), nodes);
    expect(far.connect).toBeUndefined();
    expect(far.state.mode).toBe('idle');
  });

  it('turns a press without movement into click mode', () => {
    const r = release(pressPort('s', { x: 188, y: 57 }), nodes);
    expect(r.state.mode).toBe('click');
    expect(r.select).toBe('s');
    expect(clickNode(r.state, 's').state.mode).toBe('click');
    expect(clickNode(r.state, 'b').connect).toEqual({ source: 's', target: 'b' });
    expect(clickNode(startClickMode('a'), 'b').connect).toEqual({ source: 'a', target: 'b' });
  });
});

describe('history', () => {
  it('keeps 50 steps and redoes what was undone', () => {
    const h = new History();
    for (let i = 0; i < 51; i++) h.record({ nodes: [node(`n${i}`, 0, 0)], edges: [], selected: null });
    expect(h.undoStack.length).toBe(50);
    expect(h.undoStack[0].nodes[0].id).toBe('n1');
    const now = { nodes: [], edges: [], selected: null };
    const back = h.undo(now);
    expect(back?.nodes[0].id).toBe('n50');
    expect(h.redo(back!)).toEqual(now);
    h.clear();
    expect(h.undo(now)).toBeNull();
  });
});

describe('shortcuts', () => {
  it('leave typing in fields alone', () => {
    const input = document.createElement('input');
    const area = document.createElement('textarea');
    const select = document.createElement('select');
    const svg = document.createElement('div');
    expect([input, area, select].map((el) => shortcutAllowed(el))).toEqual([false, false, false]);
    expect(shortcutAllowed(svg)).toBe(true);
    expect(shortcutAllowed(null)).toBe(true);
  });
});
