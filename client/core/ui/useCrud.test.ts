import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useCrud, type CrudQuery } from './useCrud';
import { confirmAndAct } from './confirmAct';
import { driveKit, type KitLog } from './testing';

interface Rec {
  id: number;
  name: string;
  active: boolean;
}

// An in-memory service with the same contract as the real calls: what the page changes is what it reads back.
function memoryService(initial: Rec[]) {
  const rows = initial.map((r) => ({ ...r }));
  const calls: string[] = [];
  return {
    rows,
    calls,
    async load(q: CrudQuery<{ q: string }>) {
      calls.push(`load p${q.page} q=${q.filters.q}`);
      const hits = rows.filter((r) => r.name.includes(q.filters.q));
      return { items: hits.slice((q.page - 1) * q.pageSize, q.page * q.pageSize).map((r) => ({ ...r })), total: hits.length };
    },
    async update(rec: Rec) {
      calls.push(`put ${JSON.stringify(rec)}`);
      const i = rows.findIndex((r) => r.id === rec.id);
      if (i < 0) throw new Error('记录不存在');
      rows[i] = { ...rec };
    },
    async create(rec: Rec) {
      calls.push(`post ${rec.name}`);
      rows.push({ ...rec, id: rows.length + 1 });
    },
    async remove(rec: Rec) {
      calls.push(`delete ${rec.id}`);
      rows.splice(rows.findIndex((r) => r.id === rec.id), 1);
    },
  };
}

describe('useCrud', () => {
  let kit: KitLog;
  beforeEach(() => {
    kit = driveKit();
  });
  afterEach(() => expect(kit.browserDialogs).toEqual([]));
  afterEach(() => vi.unstubAllGlobals());

  it('pages and filters through load, and search returns to page 1', async () => {
    const svc = memoryService(Array.from({ length: 5 }, (_, i) => ({ id: i + 1, name: i < 3 ? `a${i}` : `b${i}`, active: true })));
    const crud = useCrud<Rec, { q: string }>({ ...svc, pageSize: 2, filters: { q: '' } });
    await crud.goTo(3);
    expect(crud.items.value.map((r) => r.id)).toEqual([5]);
    expect(crud.total.value).toBe(5);
    crud.filters.q = 'a';
    await crud.search();
    expect(crud.page.value).toBe(1);
    expect(crud.items.value.map((r) => r.name)).toEqual(['a0', 'a1']);
    expect(crud.total.value).toBe(3);
  });

  it('toggles by a PUT of the whole record with the flag inverted, then reloads', async () => {
    const svc = memoryService([{ id: 1, name: 'x', active: true }]);
    const crud = useCrud<Rec, { q: string }>({ ...svc, filters: { q: '' } });
    await crud.reload();
    expect(await crud.toggle(crud.items.value[0])).toBe(true);
    expect(svc.calls).toContain('put {"id":1,"name":"x","active":false}');
    expect(crud.items.value[0].active).toBe(false);
    expect(svc.calls[svc.calls.length - 1]).toBe('load p1 q=');
  });

  it('save creates new records and updates existing ones; every change reloads', async () => {
    const svc = memoryService([{ id: 1, name: 'x', active: true }]);
    const crud = useCrud<Rec, { q: string }>({ ...svc, filters: { q: '' } });
    await crud.save({ id: 0, name: 'new', active: true });
    await crud.save({ id: 1, name: 'renamed', active: true });
    expect(svc.calls.filter((c) => !c.startsWith('load'))).toEqual(['post new', 'put {"id":1,"name":"renamed","active":true}']);
    expect(crud.items.value.map((r) => r.name)).toEqual(['renamed', 'new']);
  });

  it.each([
    ['save', (c: ReturnType<typeof useCrud<Rec, { q: string }>>) => c.save({ id: 9, name: 'ghost', active: true }), '保存失败：记录不存在'],
    ['toggle', (c: ReturnType<typeof useCrud<Rec, { q: string }>>) => c.toggle({ id: 9, name: 'ghost', active: true }), '切换失败：记录不存在'],
  ])('a failed %s shows the error toast "{what}失败：{message}" and does not reload', async (_n, run, text) => {
    const svc = memoryService([]);
    const crud = useCrud<Rec, { q: string }>({ ...svc, filters: { q: '' } });
    expect(await run(crud)).toBe(false);
    expect(kit.errors).toEqual([text]);
    expect(svc.calls.some((c) => c.startsWith('load'))).toBe(false);
  });

  it('remove asks first and does nothing when refused', async () => {
    const svc = memoryService([{ id: 1, name: 'x', active: true }]);
    const crud = useCrud<Rec, { q: string }>({ ...svc, filters: { q: '' } });
    kit = driveKit({ confirm: [false, true] });
    expect(await crud.remove(svc.rows[0], '删除「x」？')).toBe(false);
    expect(svc.rows).toHaveLength(1);
    expect(await crud.remove(svc.rows[0], '删除「x」？')).toBe(true);
    expect(kit.confirms).toEqual(['删除「x」？', '删除「x」？']);
    expect(svc.rows).toHaveLength(0);
    expect(crud.items.value).toEqual([]);
  });

  it('drops the answer of an older load that arrives after a newer one', async () => {
    const resolvers: ((v: Rec[]) => void)[] = [];
    const crud = useCrud<Rec>({ load: () => new Promise<Rec[]>((r) => resolvers.push(r)) });
    const first = crud.reload();
    const second = crud.reload();
    resolvers[1]([{ id: 2, name: 'new', active: true }]);
    await second;
    resolvers[0]([{ id: 1, name: 'old', active: true }]);
    await first;
    expect(crud.items.value.map((r) => r.name)).toEqual(['new']);
    expect(crud.loading.value).toBe(false);
  });

  it('a failed load keeps the previous list silently unless asked to report it', async () => {
    let fail = false;
    const load = async () => {
      if (fail) throw new Error('网络错误');
      return [{ id: 1, name: 'x', active: true }];
    };
    const quiet = useCrud<Rec>({ load });
    await quiet.reload();
    fail = true;
    await quiet.reload();
    expect(quiet.items.value).toHaveLength(1);
    expect(quiet.loadError.value).toBe('网络错误');
    expect(kit.toasts).toEqual([]);
    const loud = useCrud<Rec>({ load, alertLoadFailure: true });
    await loud.reload();
    expect(kit.errors).toEqual(['加载失败：网络错误']);
  });
});

describe('confirmAndAct', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('asks, acts, reports success and runs the follow-up; failures show an error toast and skip the follow-up', async () => {
    const kit = driveKit();
    const after = vi.fn();
    expect(await confirmAndAct({ question: '确认？', act: async () => 1, after, success: '密码已重置' })).toBe(true);
    expect(after).toHaveBeenCalledTimes(1);
    expect(await confirmAndAct({ what: '删除', act: () => Promise.reject(new Error('无权限')), after })).toBe(false);
    expect(await confirmAndAct({ act: () => Promise.reject(new Error('账号已存在')), after })).toBe(false);
    expect(kit.confirms).toEqual(['确认？']);
    expect(kit.toasts).toEqual(['密码已重置', '删除失败：无权限', '账号已存在']);
    expect(kit.errors).toEqual(['删除失败：无权限', '账号已存在']);
    expect(kit.browserDialogs).toEqual([]);
    expect(after).toHaveBeenCalledTimes(1);
  });

  it('does not act when the question is refused', async () => {
    driveKit({ confirm: [false] });
    const act = vi.fn(async () => undefined);
    expect(await confirmAndAct({ question: '确认？', act })).toBe(false);
    expect(act).not.toHaveBeenCalled();
  });
});
