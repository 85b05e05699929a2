// The flow designer's rules on a graph: node types, the edge check, identical edges, the same-condition
// warning and the health check. Pure functions over nodes and edges.
import type { FlowEdge, FlowNode } from './api';

export interface NodeType {
  type: string;
  label: string;
  icon: string;
  desc: string;
}

export const NODE_TYPES: NodeType[] = [
  { type: 'start', label: '开始', icon: '▶', desc: '流程入口' },
  { type: 'message', label: '固定回复', icon: '💬', desc: '发送固定内容' },
  { type: 'intent', label: '意图判断', icon: '🎯', desc: '按意图路由' },
  { type: 'condition', label: '条件判断', icon: '🔀', desc: '关键词/规则判断' },
  { type: 'knowledge', label: '知识问答', icon: '📚', desc: '检索知识库' },
  { type: 'llm', label: 'AI 生成', icon: '✨', desc: '大模型生成回复' },
  { type: 'api', label: '外部接口', icon: '🔌', desc: 'HTTP 调用外部接口' },
  { type: 'approval', label: '人工审批', icon: '🛂', desc: '坐席审核' },
  { type: 'transfer', label: '转人工', icon: '🧑', desc: '转接人工坐席' },
];

export function nodeType(type: string): NodeType {
  return NODE_TYPES.find((t) => t.type === type) ?? { type, label: type, icon: '❓', desc: '' };
}

export const normLabel = (label: string | undefined): string => (label ?? '').trim().toLowerCase();

const blank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';

export function nodeName(nodes: FlowNode[], id: string): string {
  const n = nodes.find((x) => x.id === id);
  return n ? n.name || n.id : '?';
}

/** The first rule that fails for an edge from `source` to `target`, or '' for a valid edge. */
export function edgeProblem(nodes: FlowNode[], source: string, target: string): string {
  const s = nodes.find((n) => n.id === source);
  const t = nodes.find((n) => n.id === target);
  if (!s || !t) return '端点节点已删除，该连线永远不会被执行';
  if (source === target) return '起点与终点相同（自环），流程会空转到步数上限';
  if (t.type === 'start') return '连线不能指向「开始」节点';
  return '';
}

export function invalidEdges(nodes: FlowNode[], edges: FlowEdge[]): FlowEdge[] {
  return edges.filter((e) => edgeProblem(nodes, e.source, e.target) !== '');
}

export function sameEdge(a: FlowEdge, b: FlowEdge): boolean {
  return a.source === b.source && a.target === b.target && normLabel(a.label) === normLabel(b.label);
}

/** Another edge identical to `edge` (same source, target and label). */
export function identicalEdge(edges: FlowEdge[], edge: FlowEdge): FlowEdge | undefined {
  return edges.find((e) => e !== edge && e.id !== edge.id && sameEdge(e, edge));
}

/** Names of existing source nodes that have two or more exits with one label. */
export function sameConditionSources(nodes: FlowNode[], edges: FlowEdge[]): string[] {
  const counts = new Map<string, number>();
  for (const e of edges) {
    const key = `${e.source}\u0000${normLabel(e.label)}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const names: string[] = [];
  for (const n of nodes) {
    const dup = [...counts.entries()].some(([k, c]) => c > 1 && k.startsWith(`${n.id}\u0000`));
    if (dup) names.push(n.name || n.id);
  }
  return names;
}

/** What is missing in a node's settings, or ''. */
export function settingsProblem(node: FlowNode): string {
  const c = node.config ?? {};
  if (node.type === 'message' && blank(c.text)) return '未填「回复内容」，流程走到这里会回复空消息';
  if (node.type === 'api' && blank(c.url)) return '未填「接口地址」，调用必然失败，只会走到兜底文案';
  if (node.type === 'condition') {
    const keywords = Array.isArray(c.keywords) ? c.keywords : [];
    const rules = Array.isArray(c.rules) ? c.rules : [];
    if (keywords.length === 0 && rules.length === 0) return '关键词与规则都没配，条件永远不命中，只会沿默认出口走';
  }
  return '';
}

export interface HealthItem {
  level: 'error' | 'warning';
  text: string;
  nodeId?: string;
}

export function reachableFromStart(nodes: FlowNode[], edges: FlowEdge[]): Set<string> {
  const start = nodes.find((n) => n.type === 'start');
  const seen = new Set<string>();
  if (!start) return seen;
  const queue = [start.id];
  seen.add(start.id);
  while (queue.length) {
    const id = queue.shift() as string;
    for (const e of edges) {
      if (e.source === id && !seen.has(e.target)) {
        seen.add(e.target);
        queue.push(e.target);
      }
    }
  }
  return seen;
}

export function healthCheck(nodes: FlowNode[], edges: FlowEdge[]): HealthItem[] {
  const items: HealthItem[] = [];
  const start = nodes.find((n) => n.type === 'start');
  if (nodes.length > 0 && !start) items.push({ level: 'error', text: '缺少「开始」节点，流程无法保存' });
  if (start && !edges.some((e) => e.source === start.id))
    items.push({ level: 'error', text: '「开始」节点还没有出边，流程无法往下执行', nodeId: start.id });
  const reachable = reachableFromStart(nodes, edges);
  for (const n of nodes) {
    if (n.type === 'start') continue;
    const name = n.name || n.id;
    const linked = edges.some((e) => e.source === n.id || e.target === n.id);
    if (!linked) {
      items.push({ level: 'warning', text: `「${name}」还没有连任何线，不会被执行`, nodeId: n.id });
    } else if (!reachable.has(n.id)) {
      items.push({ level: 'error', text: `「${name}」连不上「开始」节点，永远不会被执行`, nodeId: n.id });
    } else {
      const problem = settingsProblem(n);
      if (problem) items.push({ level: 'error', text: `「${name}」${problem}`, nodeId: n.id });
    }
  }
  return items;
}

/** Edges whose source or target no longer exists are dropped before saving. */
export function withoutDanglingEdges(nodes: FlowNode[], edges: FlowEdge[]): { edges: FlowEdge[]; removed: number } {
  const ids = new Set(nodes.map((n) => n.id));
  const kept = edges.filter((e) => ids.has(e.source) && ids.has(e.target));
  return { edges: kept, removed: edges.length - kept.length };
}

export const newNodeId = (): string => `n${Date.now()}${Math.floor(Math.random() * 100)}`;
export const newEdgeId = (): string => `e${Date.now()}${Math.floor(Math.random() * 100)}`;

/** The sample flow: start → condition (退款/退货) → message, with transfer as the default exit. */
export function sampleFlow(now = Date.now()): { nodes: FlowNode[]; edges: FlowEdge[] } {
  const id = (i: number) => `n${now}_${i}`;
  const nodes: FlowNode[] = [
    { id: id(0), type: 'start', name: '开始', x: 40, y: 30, config: {} },
    { id: id(1), type: 'condition', name: '判断是否退款', x: 280, y: 30, config: { keywords: ['退款', '退货'] } },
    { id: id(2), type: 'message', name: '退款指引', x: 520, y: 30, config: { text: '已收到您的退款申请，请提供订单号，1 个工作日内处理。' } },
    { id: id(3), type: 'transfer', name: '转人工兜底', x: 520, y: 170, config: { text: '正在为您转接人工坐席，请稍候。' } },
  ];
  const edges: FlowEdge[] = [
    { id: `e${now}_0`, source: id(0), target: id(1), label: '' },
    { id: `e${now}_1`, source: id(1), target: id(2), label: '退款' },
    { id: `e${now}_2`, source: id(1), target: id(3), label: '' },
  ];
  return { nodes, edges };
}
