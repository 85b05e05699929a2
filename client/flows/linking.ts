// The linking state machine of the canvas: idle, drag mode (pressed on an exit port) and click mode
// (pick a source, then click the target).
import type { FlowNode } from './api';
import { dropTarget, nodeAt, type Point } from './canvasGeometry';

export type Linking =
  | { mode: 'idle' }
  | { mode: 'drag' | 'click'; source: string; pointer: Point; over: string | null; moved: boolean };

export const idle = (): Linking => ({ mode: 'idle' });

export function pressPort(source: string, pointer: Point): Linking {
  return { mode: 'drag', source, pointer, over: null, moved: false };
}

export function startClickMode(source: string, pointer: Point = { x: 0, y: 0 }): Linking {
  return { mode: 'click', source, pointer, over: null, moved: false };
}

export function movePointer(state: Linking, nodes: FlowNode[], pointer: Point): Linking {
  if (state.mode === 'idle') return state;
  const over = nodeAt(nodes, pointer, state.source);
  return { ...state, pointer, over: over ? over.id : null, moved: state.mode === 'drag' ? true : state.moved };
}

export interface ReleaseResult {
  state: Linking;
  /** Connect source → target. */
  connect?: { source: string; target: string };
  /** The source becomes selected (drag turned into click mode). */
  select?: string;
}

/** Releasing the button in drag mode: click mode when nothing moved, else connect to the drop target. */
export function release(state: Linking, nodes: FlowNode[]): ReleaseResult {
  if (state.mode !== 'drag') return { state };
  if (!state.moved) return { state: { ...state, mode: 'click' }, select: state.source };
  const target = dropTarget(nodes, state.pointer, state.source)?.id ?? state.over ?? undefined;
  if (target && target !== state.source) return { state: idle(), connect: { source: state.source, target } };
  return { state: idle() };
}

/** A click on a node in click mode: another node connects; the source itself does nothing. */
export function clickNode(state: Linking, nodeId: string): ReleaseResult {
  if (state.mode !== 'click') return { state };
  if (nodeId === state.source) return { state };
  return { state: idle(), connect: { source: state.source, target: nodeId } };
}
