import { describe, expect, it } from 'vitest';
import {
  attachmentLabel, buildFilter, categoryMatches, categoryOptions, categoryTotals, importMessage, missStatus, missTime,
  pageCount, resolveQuestion,
} from './knowledgeView';
import type { Miss } from './api';

const miss = (over: Partial<Miss>): Miss => ({
  id: 1, question: 'q', agent_answer: '', llm_answer: '', created_at: '2026-12-17T04:05:06', status: 'pending', learned: false, ...over,
});

describe('knowledge view rules', () => {
  it('offers 默认 and keeps an unregistered category of the entry', () => {
    expect(categoryOptions(['售后'])).toEqual(['售后', '默认']);
    expect(categoryOptions(['默认', '售后'], '旧分类')).toEqual(['默认', '售后', '旧分类']);
  });

  it('sends only the filter parts that are set', () => {
    expect(buildFilter('', '', '')).toEqual({});
    expect(buildFilter('退货', '售后', 'false')).toEqual({ kw: '退货', category: '售后', active: false });
  });

  it('pages, times and statuses', () => {
    expect(pageCount(0, 20)).toBe(1);
    expect(pageCount(41, 20)).toBe(3);
    expect(missTime('2026-12-17T04:05:06')).toBe('2026-12-17 04:05');
    expect(missTime('')).toBe('-');
    expect(missStatus(miss({ status: 'resolved', learned: true }))).toBe('已沉淀');
    expect(missStatus(miss({ status: 'resolved' }))).toBe('已处理');
  });

  it('asks before resolving only when there is a reference answer, the agent first', () => {
    expect(resolveQuestion(miss({}))).toBeNull();
    expect(resolveQuestion(miss({ agent_answer: '人工答', llm_answer: '模型答' }))).toBe('将以该答案写入知识库：\n\n人工回答：人工答\n\n确认？');
    expect(resolveQuestion(miss({ llm_answer: '模型答' }))).toContain('LLM 参考：模型答');
  });

  it('labels attachments and import results', () => {
    expect(attachmentLabel('https://cdn.example/files/%E8%AF%B4%E6%98%8E.pdf?x=1')).toBe('说明.pdf');
    expect(attachmentLabel('https://cdn.example/')).toBe('cdn.example');
    expect(importMessage({ imported: 3, categories_added: 0 })).toBe('导入成功 3 条');
    expect(importMessage({ imported: 3, categories_added: 2 })).toBe('导入成功 3 条，新增分类 2 个');
  });

  it('searches categories locally and totals their counts', () => {
    expect(categoryMatches({ name: '售后政策', description: '' }, '售后')).toBe(true);
    expect(categoryMatches({ name: 'A', description: '退换货' }, '换货')).toBe(true);
    expect(categoryMatches({ name: 'A', description: '' }, 'a')).toBe(false);
    expect(categoryTotals([{ count: 3 }, {}, { count: 0 }])).toEqual({ entries: 3, unused: 2 });
  });
});
