import { describe, expect, it } from 'vitest';
import type { FlowEdge, FlowNode } from './api';
import { edgeProblem, healthCheck, identicalEdge, sameConditionSources, sampleFlow, withoutDanglingEdges } from './flowModel';

const node = (id: string, type: string, config: Record<string, unknown> = {}): FlowNode => ({ id, type, name: id, x: 0, y: 0, config });
const edge = (id: string, source: string, target: string, label = ''): FlowEdge => ({ id, source, target, label });

describe('flow rules', () => {
  it('checks edges in order', () => {
    const nodes = [node('s', 'start'), node('m', 'message')];
    expect(edgeProblem(nodes, 's', 'gone')).toBe('端点节点已删除，该连线永远不会被执行');
    expect(edgeProblem(nodes, 'm', 'm')).toBe('起点与终点相同（自环），流程会空转到步数上限');
    expect(edgeProblem(nodes, 'm', 's')).toBe('连线不能指向「开始」节点');
    expect(edgeProblem(nodes, 's', 'm')).toBe('');
  });

  it('finds identical edges and same-condition sources', () => {
    const nodes = [node('c', 'condition'), node('a', 'message'), node('b', 'message')];
    const edges = [edge('1', 'c', 'a', '退款'), edge('2', 'c', 'b', ' 退款 '), edge('3', 'c', 'a', '退款 ')];
    expect(identicalEdge(edges, edges[0])?.id).toBe('3');
    expect(identicalEdge(edges, edges[1])).toBeUndefined();
    expect(sameConditionSources(nodes, edges)).toEqual(['c']);
  });

  it('reports health: unreachable chains are errors, lone nodes warnings', () => {
    const nodes = [node('s', 'start'), node('m', 'message'), node('x', 'message', { text: 'hi' }), node('y', 'message', { text: 'y' }), node('lone', 'api')];
    const edges = [edge('1', 's', 'm'), edge('2', 'x', 'y')];
    const items = healthCheck(nodes, edges);
    expect(items.map((i) => [i.level, i.nodeId])).toEqual([
      ['error', 'm'],
      ['error', 'x'],
      ['error', 'y'],
      ['warning', 'lone'],
    ]);
    expect(items[0].text).toBe('「m」未填「回复内容」，流程走到这里会回复空消息');
    expect(healthCheck([node('m', 'message')], [])[0].text).toBe('缺少「开始」节点，流程无法保存');
    expect(healthCheck([node('s', 'start')], [])[0].text).toBe('「开始」节点还没有出边，流程无法往下执行');
    const sample = sampleFlow(1);
    expect(healthCheck(sample.nodes, sample.edges)).toEqual([]);
  });

  it('drops dangling edges before saving', () => {
    const r = withoutDanglingEdges([node('s', 'start'), node('m', 'message')], [edge('1', 's', 'm'), edge('2', 's', 'gone')]);
    expect(r.removed).toBe(1);
    expect(r.edges.map((e) => e.id)).toEqual(['1']);
  });
});
