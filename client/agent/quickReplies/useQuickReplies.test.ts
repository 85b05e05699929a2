import { afterEach, describe, expect, it, vi } from 'vitest';
import { useQuickReplies } from './useQuickReplies';
import { driveKit } from '../../core/ui/testing';
import type { QuickReply } from '../quickRepliesApi';

// The network under the Service client: answers by method and path, records every call with its body.
function stubService(answers: Record<string, unknown>) {
  const calls: { call: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(/^\/api/, '');
    const call = `${init.method} ${path}`;
    calls.push({ call, body: init.body ? JSON.parse(String(init.body)) : undefined });
    const key = Object.keys(answers).find((k) => call.startsWith(k));
    const answer = key ? answers[key] : {};
    if (answer instanceof Error) return new Response(JSON.stringify({ detail: answer.message }), { status: 400 });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return calls;
}

const r = (id: number, category: string, sort: number): QuickReply =>
  ({ id, category, title: `t${id}`, content: `c${id}`, sort, active: true, usage_count: 1 });
const base = {
  'GET /agent/quick-replies/categories': { items: [{ name: 'A', count: 2, usage: 2, custom: true }] },
  'GET /agent/quick-replies?all=1': [r(1, 'A', 3), r(2, 'A', 7)],
};

afterEach(() => vi.unstubAllGlobals());

describe('quick replies page state', () => {
  it('creates a new reply at the end of its category and reloads', async () => {
    driveKit();
    const calls = stubService(base);
    const s = useQuickReplies();
    await s.crud.reload();
    expect(await s.saveReply({ ...r(0, 'A', 0), title: '新', content: '内容' })).toBe(true);
    expect(calls.find((c) => c.call === 'POST /agent/quick-replies')?.body).toEqual({
      id: 0, category: 'A', title: '新', content: '内容', sort: 8, active: true,
    });
    expect(calls[calls.length - 1].call).toBe('GET /agent/quick-replies/categories');
  });

  it('switching sends only the inverted flag', async () => {
    driveKit();
    const calls = stubService(base);
    const s = useQuickReplies();
    await s.crud.reload();
    await s.crud.toggle(s.replies.value[0]);
    expect(calls.find((c) => c.call === 'PUT /agent/quick-replies/1')?.body).toEqual({ active: false });
  });

  it('deleting a category without a move target asks for one and sends nothing', async () => {
    const log = driveKit();
    const calls = stubService(base);
    const s = useQuickReplies();
    expect(await s.dropCategory('A', 'move', '')).toBe(false);
    expect(log.errors).toEqual(['请选择迁移目标分类']);
    expect(log.browserDialogs).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('bulk delete asks with the number selected, reports and leaves bulk mode', async () => {
    const log = driveKit({ confirm: [true] });
    const calls = stubService({ ...base, 'POST /agent/quick-replies/bulk-delete': { deleted: 3 } });
    const s = useQuickReplies();
    s.bulk.value = true;
    s.selected.value = [1, 2, 5];
    expect(await s.deleteSelected()).toBe(true);
    expect(log.confirms).toEqual(['确认删除选中的 3 条话术？']);
    expect(calls.find((c) => c.call.endsWith('bulk-delete'))?.body).toEqual({ ids: [1, 2, 5] });
    expect(log.toasts).toEqual(['已删除 3 条话术']);
    expect(log.errors).toEqual([]);
    expect(log.browserDialogs).toEqual([]);
    expect(s.bulk.value).toBe(false);
    expect(s.selected.value).toEqual([]);
  });

  it.each([
    ['seed', { 'POST /agent/quick-replies/seed-default': { seeded: 0 } }, (s: ReturnType<typeof useQuickReplies>) => s.seed(), '已存在话术，跳过（幂等）'],
    ['seed first time', { 'POST /agent/quick-replies/seed-default': { seeded: 12 } }, (s: ReturnType<typeof useQuickReplies>) => s.seed(), '已载入 12 条默认话术'],
    ['merge', { 'PUT /agent/quick-replies/categories/%E5%94%AE%E5%90%8E': { merged: true, moved: 2 } }, (s: ReturnType<typeof useQuickReplies>) => s.rename('售后', ' A '), '已合并到「A」'],
    ['rename', { 'PUT /agent/quick-replies/categories/': { merged: false, moved: 2 } }, (s: ReturnType<typeof useQuickReplies>) => s.rename('X', 'Y'), '已改名，迁移 2 条话术'],
    ['failed move', { 'POST /agent/quick-replies/1/move': new Error('已在最前') }, (s: ReturnType<typeof useQuickReplies>) => s.move(r(1, 'A', 0), -1), '调整失败：已在最前'],
  ] as const)('%s reports in the page words', async (_n, answers, run, text) => {
    const log = driveKit();
    stubService({ ...base, ...answers });
    await run(useQuickReplies());
    expect(log.toasts).toEqual([text]);
    expect(log.errors).toEqual(text.includes('失败') ? [text] : []);
    expect(log.browserDialogs).toEqual([]);
  });

  it('a failed load of the replies shows an error toast and keeps the page', async () => {
    const log = driveKit();
    stubService({ 'GET /agent/quick-replies?all=1': new Error('服务不可用') });
    const s = useQuickReplies();
    await s.crud.reload();
    expect(log.errors).toEqual(['加载失败：服务不可用']);
  });

  it('copying says so in a toast, not in a browser dialog', async () => {
    const dialogs = driveKit();
    stubService(base);
    const written: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => void written.push(t) } });
    const s = useQuickReplies();
    await s.copy(r(1, 'A', 3));
    expect(written).toEqual(['c1']);
    expect(dialogs.browserDialogs).toEqual([]);
    expect(dialogs.toasts).toContain('已复制话术内容');
  });
});
