import { describe, expect, it } from 'vitest';
import type { QuickReply, ReplyCategory } from '../quickRepliesApi';
import { edgeOf, emptyText, flatList, groupedSections, matches, nextSort, replyLabel, startCategory, swapped } from './logic';

let nextId = 1;
function reply(category: string, sort: number, extra: Partial<QuickReply> = {}): QuickReply {
  return { id: nextId++, category, title: `t${nextId}`, content: 'c', sort, active: true, usage_count: 0, ...extra };
}
const cat = (name: string, custom = true): ReplyCategory => ({ name, count: 0, usage: 0, custom });

describe('filter', () => {
  const r = reply('售后', 0, { title: '退货流程', content: 'Please send it back', active: false });
  it.each([
    ['search equal to the category name matches by category', { search: '售后' }, true],
    ['search is trimmed and case-insensitive', { search: '  PLEASE ' }, true],
    ['search in the title', { search: '退货' }, true],
    ['no hit', { search: '发票' }, false],
    ['active-only hides switched-off replies', { activeOnly: true }, false],
    ['category filter', { category: '售前' }, false],
    ['everything empty shows all', {}, true],
  ])('%s', (_n, f, shown) => {
    expect(matches(r, { search: '', category: '', activeOnly: false, ...f })).toBe(shown);
  });

  it('empty text names the category filter', () => {
    expect(emptyText('')).toBe('暂无话术，点击「新建话术」或「载入默认话术」开始');
    expect(emptyText('售后')).toBe('暂无该分类下话术，点击「新建话术」或「载入默认话术」开始');
  });
});

describe('grouped view', () => {
  it('orders by category rank, then sort, then id; unlisted categories come last', () => {
    const a1 = reply('A', 2, { usage_count: 3 });
    const a0 = reply('A', 0, { usage_count: 4 });
    const loose = reply('散落', 0);
    const b = reply('B', 5);
    const a2 = reply('A', 2);
    const sections = groupedSections([loose, a1, b, a0, a2], [cat('B'), cat('A')]);
    expect(sections.map((s) => [s.category, s.rank, s.replies.map((r) => r.id)])).toEqual([
      ['B', 0, [b.id]],
      ['A', 1, [a0.id, a1.id, a2.id]],
      ['散落', 999, [loose.id]],
    ]);
    expect(sections[1]).toMatchObject({ count: 3, uses: 7 });
  });
});

describe('flat views', () => {
  it('heat: uses descending, then sort, then id', () => {
    const x = reply('A', 1, { usage_count: 5 });
    const y = reply('A', 0, { usage_count: 5 });
    const z = reply('A', 0, { usage_count: 9 });
    expect(flatList([x, y, z], 'heat').map((r) => r.id)).toEqual([z.id, y.id, x.id]);
  });

  it('alpha: by label with Chinese collation, content standing in for an empty title', () => {
    // code-point order would put 中 (U+4E2D) first; pinyin order is an, bao, zhong
    const list = [reply('A', 0, { title: '中文' }), reply('A', 0, { title: '', content: '报价单' }), reply('A', 0, { title: '安装' })];
    expect(flatList(list, 'alpha').map(replyLabel)).toEqual(['安装', '报价单', '中文']);
  });
});

describe('positions', () => {
  it.each([
    ['highest sort 7 gives 8', [reply('A', 7), reply('A', 3), reply('B', 20)], 'A', 8],
    ['empty category gives 0', [reply('B', 4)], 'A', 0],
  ])('%s', (_n, all, category, sort) => {
    expect(nextSort(all, category)).toBe(sort);
  });

  it('first and last position within the category as listed', () => {
    const [p, q, r] = [reply('A', 0), reply('B', 0), reply('A', 1)];
    expect(edgeOf([p, q, r], p)).toEqual({ first: true, last: false });
    expect(edgeOf([p, q, r], r)).toEqual({ first: false, last: true });
    expect(edgeOf([p, q, r], q)).toEqual({ first: true, last: true });
  });

  it('a label falls back to 16 characters of content', () => {
    expect(replyLabel({ title: '', content: '一二三四五六七八九十一二三四五六七八' })).toBe('一二三四五六七八九十一二三四五六');
  });
});

describe('category order', () => {
  const list = [cat('A'), cat('B'), cat('C', false)];
  it.each([
    ['down', 'A', 1, ['B', 'A', 'C']],
    ['up a stock category joins the order', 'C', -1, ['A', 'C', 'B']],
    ['up the first does nothing', 'A', -1, null],
    ['down the last does nothing', 'C', 1, null],
  ] as const)('%s', (_n, name, dir, names) => {
    expect(swapped(list, name, dir)).toEqual(names);
  });

  it('a new reply starts in the given, the first, or the default category', () => {
    expect(startCategory('B', list)).toBe('B');
    expect(startCategory(undefined, list)).toBe('A');
    expect(startCategory(undefined, [])).toBe('默认');
  });
});
