// Undo and redo for the canvas: snapshots of nodes, edges and the selection, 50 steps at most.
import type { FlowEdge, FlowNode } from './api';
import { HISTORY_LIMIT } from './canvasGeometry';

export interface Snapshot {
  nodes: FlowNode[];
  edges: FlowEdge[];
  selected: string | null;
}

const copy = (s: Snapshot): Snapshot => JSON.parse(JSON.stringify(s)) as Snapshot;

export class History {
  undoStack: Snapshot[] = [];
  redoStack: Snapshot[] = [];

  record(current: Snapshot): void {
    this.undoStack.push(copy(current));
    if (this.undoStack.length > HISTORY_LIMIT) this.undoStack.shift();
    this.redoStack = [];
  }

  /** The snapshot to restore, or null when there is nothing to undo. */
  undo(current: Snapshot): Snapshot | null {
    const prev = this.undoStack.pop();
    if (!prev) return null;
    this.redoStack.push(copy(current));
    return prev;
  }

  redo(current: Snapshot): Snapshot | null {
    const next = this.redoStack.pop();
    if (!next) return null;
    this.undoStack.push(copy(current));
    return next;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }
}

/** Whether a key press is meant for the graph: not while typing in a field. */
export function shortcutAllowed(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return true;
  const tag = el.tagName.toLowerCase();
  return !(tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable);
}
