// The editing state of the FlowEditor page and every recorded change of its graph:
// nodes, edges, selection, draft marking, undo/redo, linking and the edge editor.
import { computed, reactive, ref } from 'vue';
import { askConfirm } from '../core/ui';
import { showToast } from '../core/ui';
import type { FlowEdge, FlowNode } from './api';
import { freeGridPosition, type Point } from './canvasGeometry';
import { edgeProblem, healthCheck, identicalEdge, invalidEdges, newEdgeId, newNodeId, nodeType, sameConditionSources, sampleFlow } from './flowModel';
import { History, type Snapshot } from './history';
import { idle, type Linking } from './linking';

export function useFlowEditor() {
  const nodes = ref<FlowNode[]>([]);
  const edges = ref<FlowEdge[]>([]);
  const selected = ref<string | null>(null);
  const draft = ref(false);
  const history = reactive(new History());
  const linking = ref<Linking>(idle());
  /** The edge open in the Edge editor and the target it had when opened or last accepted. */
  const editing = ref<{ edgeId: string; target: string } | null>(null);

  const health = computed(() => healthCheck(nodes.value, edges.value));
  const invalid = computed(() => invalidEdges(nodes.value, edges.value));
  const sameCondition = computed(() => sameConditionSources(nodes.value, edges.value));

  const snapshot = (): Snapshot => ({ nodes: nodes.value, edges: edges.value, selected: selected.value });
  const markDraft = () => (draft.value = true);
  const record = () => history.record(snapshot());

  function restore(s: Snapshot): void {
    nodes.value = s.nodes;
    edges.value = s.edges;
    selected.value = s.selected && s.nodes.some((n) => n.id === s.selected) ? s.selected : null;
    editing.value = null;
    markDraft();
  }

  function undo(): void {
    const s = history.undo(snapshot());
    if (!s) return void showToast('没有可撤销的操作');
    restore(s);
  }
  function redo(): void {
    const s = history.redo(snapshot());
    if (!s) return void showToast('没有可重做的操作');
    restore(s);
  }

  /** Replaces the graph by a loaded flow's (deep copies) and forgets the histories. */
  function load(newNodes: FlowNode[], newEdges: FlowEdge[]): void {
    nodes.value = JSON.parse(JSON.stringify(newNodes)).map((n: FlowNode) => ({ ...n, config: n.config ?? {} }));
    edges.value = JSON.parse(JSON.stringify(newEdges));
    selected.value = null;
    editing.value = null;
    linking.value = idle();
    history.clear();
  }

  function addNode(type: string, at?: Point): void {
    if (type === 'start' && nodes.value.some((n) => n.type === 'start'))
      return void showToast('流程只能有一个「开始」节点', 'error');
    const p = at ?? freeGridPosition(nodes.value);
    record();
    const n: FlowNode = { id: newNodeId(), type, name: nodeType(type).label, x: p.x, y: p.y, config: {} };
    nodes.value = [...nodes.value, n];
    selected.value = n.id;
    markDraft();
  }

  async function deleteNode(id: string): Promise<void> {
    const n = nodes.value.find((x) => x.id === id);
    if (!n) return;
    if (n.type === 'start') return void showToast('「开始」节点不可删除', 'error');
    selected.value = id;
    const touching = edges.value.filter((e) => e.source === id || e.target === id).length;
    const text = `确认删除「${n.name || n.id}」？${touching ? `\n它的 ${touching} 条连线会一并删除` : ''}\n（删错可用 Ctrl+Z 撤销）`;
    if (!(await askConfirm(text))) return;
    record();
    nodes.value = nodes.value.filter((x) => x.id !== id);
    edges.value = edges.value.filter((e) => e.source !== id && e.target !== id);
    selected.value = null;
    markDraft();
  }

  function renameNode(id: string, name: string): void {
    const n = nodes.value.find((x) => x.id === id);
    if (!n || !name.trim()) return;
    record();
    n.name = name.trim();
    markDraft();
  }

  function openEdge(edgeId: string): void {
    const e = edges.value.find((x) => x.id === edgeId);
    if (e) editing.value = { edgeId, target: e.target };
  }

  function connect(source: string, target: string): void {
    if (!source || !target || source === target) return;
    if (!nodes.value.some((n) => n.id === source) || !nodes.value.some((n) => n.id === target)) return;
    const problem = edgeProblem(nodes.value, source, target);
    if (problem) return void showToast(problem, 'error');
    const existing = edges.value.find((e) => e.source === source && e.target === target && !e.label.trim());
    if (existing) return openEdge(existing.id);
    record();
    const e: FlowEdge = { id: newEdgeId(), source, target, label: '' };
    edges.value = [...edges.value, e];
    markDraft();
    openEdge(e.id);
  }

  function addEdgeFromList(): void {
    if (nodes.value.length < 2) return void showToast('至少需要两个节点', 'error');
    const source = (selected.value && nodes.value.find((n) => n.id === selected.value)) || nodes.value.find((n) => n.type !== 'start');
    if (!source) return void showToast('请先添加一个「开始」之外的节点作为连线起点', 'error');
    const target = nodes.value.find((n) => n.id !== source.id && n.type !== 'start');
    if (!target) return void showToast('请先添加一个「开始」之外的节点作为连线终点', 'error');
    connect(source.id, target.id);
  }

  function deleteEdge(edgeId: string): void {
    record();
    edges.value = edges.value.filter((e) => e.id !== edgeId);
    if (editing.value?.edgeId === edgeId) editing.value = null;
    markDraft();
  }

  /** Target change from the edge list: checked, refused duplicates restore the old target. */
  function retargetFromList(edgeId: string, target: string): void {
    const e = edges.value.find((x) => x.id === edgeId);
    if (!e) return;
    record();
    const old = e.target;
    e.target = target;
    const problem = edgeProblem(nodes.value, e.source, target);
    if (problem) {
      e.target = old;
      return void showToast(problem, 'error');
    }
    if (identicalEdge(edges.value, e)) {
      e.target = old;
      return void showToast('已存在一条完全相同的连线', 'error');
    }
    markDraft();
  }

  async function cleanInvalid(): Promise<void> {
    const n = invalid.value.length;
    if (!(await askConfirm(`确认清理 ${n} 条无效连线？`))) return;
    record();
    const bad = new Set(invalid.value.map((e) => e.id));
    edges.value = edges.value.filter((e) => !bad.has(e.id));
    markDraft();
  }

  async function loadSample(): Promise<void> {
    if (nodes.value.length && !(await askConfirm('确认用示例流程替换当前画布内容？（可用 Ctrl+Z 撤销）'))) return;
    record();
    const s = sampleFlow();
    nodes.value = s.nodes;
    edges.value = s.edges;
    selected.value = null;
    editing.value = null;
    markDraft();
  }

  return {
    nodes, edges, selected, draft, history, linking, editing, health, invalid, sameCondition,
    markDraft, record, undo, redo, load, addNode, deleteNode, renameNode, connect, addEdgeFromList,
    deleteEdge, retargetFromList, cleanInvalid, loadSample, openEdge,
  };
}

export type FlowEditorState = ReturnType<typeof useFlowEditor>;
