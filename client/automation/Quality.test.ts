import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Quality from './Quality.vue';
import { driveKit } from '../core/ui/testing';
import type { QualityRecord, QualityRules } from './api';

type Answer = { status?: number; body: unknown };

/**
 * A small inspection service behind fetch, with the real one's contract: records filtered by session,
 * level and direction, newest first, paged by limit and page; rules stored and answered back; failures as
 * {"detail"}. Every request is logged.
 */
function fakeService(records: QualityRecord[], rules: Partial<QualityRules> = {}, sendTotal = true) {
  const log: { method: string; path: string; query: URLSearchParams; body: unknown }[] = [];
  const stored: Record<string, unknown> = { ...rules };
  const failures: Record<string, Answer> = {};
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const u = new URL(url, 'http://page.test');
    const method = init.method ?? 'GET';
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    log.push({ method, path: u.pathname, query: u.searchParams, body });
    const failure = failures[`${method} ${u.pathname}`];
    const answer: Answer = failure ?? route(method, u.pathname, u.searchParams, body);
    return new Response(JSON.stringify(answer.body), { status: answer.status ?? 200 });
  });

  function route(method: string, path: string, q: URLSearchParams, body: unknown): Answer {
    if (path === '/api/agent/quality/summary') {
      const counts = { watch: 0, flag: 0, block: 0 } as Record<string, number>;
      for (const r of records) counts[r.level] = (counts[r.level] ?? 0) + 1;
      return { body: { total: records.length, counts } };
    }
    if (path === '/api/agent/quality/config' && method === 'GET') return { body: stored };
    if (path === '/api/agent/quality/config' && method === 'PUT') {
      const b = body as Record<string, unknown>;
      const t = b.emotion_exclam;
      if (t !== null && (typeof t !== 'number' || t < 1 || t > 20)) {
        return { status: 400, body: { detail: '情绪激烈阈值须为 1 到 20 之间的整数' } };
      }
      for (const [k, v] of Object.entries(b)) if (v !== null) stored[k] = v;
      return { body: { enabled: true, sensitive: true, agent_self_check: true, negative_block: false, emotion_exclam: 4, ...stored } };
    }
    if (path === '/api/agent/quality/records') {
      const hits = records.filter(
        (r) =>
          (!q.get('session_id') || r.session_id === q.get('session_id')) &&
          (!q.get('level') || r.level === q.get('level')) &&
          (!q.get('direction') || r.direction === q.get('direction')),
      );
      const limit = Number(q.get('limit'));
      const page = Number(q.get('page'));
      const items = hits.slice((page - 1) * limit, page * limit);
      return { body: sendTotal ? { items, total: hits.length } : { items } };
    }
    return { status: 404, body: { detail: 'not found' } };
  }

  return {
    log,
    stored,
    fail: (method: string, path: string, detail: string, status = 500) => {
      failures[`${method} /api${path}`] = { status, body: { detail } };
    },
    requests: (path: string) => log.filter((l) => l.path === `/api${path}`),
  };
}

function record(i: number, over: Partial<QualityRecord> = {}): QualityRecord {
  return {
    id: i,
    created_at: `2026-12-17T0${i % 10}:00:00`,
    session_id: `s${i % 3}`,
    direction: i % 2 ? 'in' : 'out',
    level: ['watch', 'flag', 'block'][i % 3],
    score: 10 + i,
    tags: ['敏感词'],
    content: `第${i}条`,
    note: '',
    ...over,
  };
}

const cardValues = (w: VueWrapper) => w.findAll('[data-card] .card-value').map((c) => Number(c.text()));
const rows = (w: VueWrapper) => w.findAll('tbody tr').map((tr) => tr.findAll('td').map((td) => td.text()));
const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)!;
const checkbox = (w: VueWrapper, i: number) => w.findAll('.rule-fields input[type=checkbox]')[i];
const threshold = (w: VueWrapper) => w.find('.rule-fields input[type=number]');

const lastRecordsQuery = (svc: ReturnType<typeof fakeService>) => {
  const sent = svc.requests('/agent/quality/records');
  return sent[sent.length - 1].query;
};

async function open() {
  const w = mount(Quality);
  await flushPromises();
  return w;
}

afterEach(() => vi.unstubAllGlobals());

describe('Quality page', () => {
  it('opens with the figures, the rules over the defaults and the first page of records, rendered as text', async () => {
    const kit = driveKit();
    const svc = fakeService(
      [
        record(1, { level: 'flag', direction: 'in', tags: ['敏感词', '负面情绪'], content: '<img src=x onerror=alert(1)>骗子', note: '命中：骗子' }),
        record(2, { level: 'watch', direction: 'out', tags: [], created_at: '' }),
      ],
      { negative_block: true },
    );
    const w = await open();

    expect(w.find('h2').text()).toBe('会话质检（文本会话实时合规监控）');
    expect(svc.log.map((l) => `${l.method} ${l.path}`).sort()).toEqual([
      'GET /api/agent/quality/config',
      'GET /api/agent/quality/records',
      'GET /api/agent/quality/summary',
    ]);
    const q = svc.requests('/agent/quality/records')[0].query;
    expect(Object.fromEntries(q)).toEqual({ session_id: '', level: '', direction: '', limit: '50', page: '1' });

    expect(cardValues(w)).toEqual([2, 1, 1, 0]);
    expect([0, 1, 2, 3].map((i) => (checkbox(w, i).element as HTMLInputElement).checked)).toEqual([true, true, true, true]);
    expect((threshold(w).element as HTMLInputElement).value).toBe('4');

    expect(rows(w)).toEqual([
      ['2026-12-17 01:00:00', 's1', '客户→', '告警', '11', '敏感词、负面情绪', '<img src=x onerror=alert(1)>骗子（命中：骗子）'],
      ['-', 's2', '坐席←', '关注', '12', '-', '第2条'],
    ]);
    expect(w.find('tbody img').exists()).toBe(false);
    expect(w.find('.pager-pos').text()).toBe('第 1 页 / 共 2 条');
    expect(button(w, '上一页').attributes('disabled')).toBeDefined();
    expect(button(w, '下一页').attributes('disabled')).toBeDefined();
    expect(kit.toasts).toEqual([]);
    expect(kit.browserDialogs).toEqual([]);
  });

  it('a failed summary shows zeros and a failed rules load keeps the defaults, both silently', async () => {
    const kit = driveKit();
    const svc = fakeService([record(1)]);
    svc.fail('GET', '/agent/quality/summary', '服务繁忙');
    svc.fail('GET', '/agent/quality/config', '服务繁忙');
    const w = await open();
    expect(cardValues(w)).toEqual([0, 0, 0, 0]);
    expect([0, 1, 2, 3].map((i) => (checkbox(w, i).element as HTMLInputElement).checked)).toEqual([true, true, true, false]);
    expect((threshold(w).element as HTMLInputElement).value).toBe('4');
    expect(rows(w)).toHaveLength(1);
    expect(kit.toasts).toEqual([]);
    expect(kit.browserDialogs).toEqual([]);
  });

  it('a failed records load reports with its prefix; an empty list says why it is empty', async () => {
    const kit = driveKit();
    const svc = fakeService([]);
    svc.fail('GET', '/agent/quality/records', '未知的质检级别', 400);
    const w = await open();
    expect(kit.errors).toEqual(['加载失败：未知的质检级别']);
    expect(w.find('tbody').text()).toBe('暂无质检记录（命中 watch/flag/block 才落库）');
  });

  it('a full page of exactly 50 enables "下一页"; the next page may be empty', async () => {
    driveKit();
    const svc = fakeService(Array.from({ length: 50 }, (_, i) => record(i + 1)));
    const w = await open();
    expect(rows(w)).toHaveLength(50);
    expect(button(w, '下一页').attributes('disabled')).toBeUndefined();
    await button(w, '下一页').trigger('click');
    await flushPromises();
    expect(lastRecordsQuery(svc).get('page')).toBe('2');
    expect(w.find('tbody').text()).toBe('暂无质检记录（命中 watch/flag/block 才落库）');
    expect(w.find('.pager-pos').text()).toBe('第 2 页 / 共 50 条');
    expect(button(w, '下一页').attributes('disabled')).toBeDefined();
    await button(w, '上一页').trigger('click');
    await flushPromises();
    expect(rows(w)).toHaveLength(50);
  });

  it('without a total from the service the pager counts the records received', async () => {
    driveKit();
    fakeService([record(1), record(2), record(3)], {}, false);
    const w = await open();
    expect(w.find('.pager-pos').text()).toBe('第 1 页 / 共 3 条');
  });

  it('"查询" loads the current page with the filters (page 3 stays page 3) and refreshes the figures', async () => {
    driveKit();
    const all = Array.from({ length: 1000 }, (_, i) => record(i + 1));
    const svc = fakeService(all);
    const w = await open();
    for (let i = 0; i < 2; i++) {
      await button(w, '下一页').trigger('click');
      await flushPromises();
    }
    expect(w.find('.pager-pos').text()).toBe('第 3 页 / 共 1000 条');

    await w.find('input[aria-label="按会话ID筛选"]').setValue('  s1 ');
    await w.find('select[aria-label="级别筛选"]').setValue('flag');
    await w.find('select[aria-label="方向筛选"]').setValue('in');
    const summariesBefore = svc.requests('/agent/quality/summary').length;
    await button(w, '查询').trigger('click');
    await flushPromises();

    const sent = lastRecordsQuery(svc);
    expect(Object.fromEntries(sent)).toEqual({ session_id: 's1', level: 'flag', direction: 'in', limit: '50', page: '3' });
    const expected = all.filter((r) => r.session_id === 's1' && r.level === 'flag' && r.direction === 'in');
    expect(w.find('.pager-pos').text()).toBe(`第 3 页 / 共 ${expected.length} 条`);
    expect(rows(w).map((r) => r[6])).toEqual(expected.slice(100, 150).map((r) => r.content));
    expect(svc.requests('/agent/quality/summary').length).toBe(summariesBefore + 1);
  });

  it('saving sends the five fields, shows what the service stored and says so', async () => {
    const kit = driveKit();
    const svc = fakeService([], { emotion_exclam: 5 });
    const w = await open();
    expect((threshold(w).element as HTMLInputElement).value).toBe('5');
    await checkbox(w, 0).setValue(false);
    await checkbox(w, 3).setValue(true);
    await threshold(w).setValue('7');
    await button(w, '保存').trigger('click');
    await flushPromises();

    const put = svc.log.find((l) => l.method === 'PUT')!;
    expect(put.body).toEqual({ enabled: false, sensitive: true, agent_self_check: true, negative_block: true, emotion_exclam: 7 });
    expect(kit.toasts).toEqual(['质检规则已保存，实时生效']);
    expect(kit.errors).toEqual([]);
    expect(kit.browserDialogs).toEqual([]);
    expect(svc.stored.emotion_exclam).toBe(7);

    // an emptied threshold keeps the stored one, which the answer puts back into the field
    await threshold(w).setValue('');
    await button(w, '保存').trigger('click');
    await flushPromises();
    expect(svc.log.filter((l) => l.method === 'PUT')[1].body).toMatchObject({ emotion_exclam: null });
    expect((threshold(w).element as HTMLInputElement).value).toBe('7');
  });

  it('a refused save reports "保存失败：" with the message and keeps what the user typed', async () => {
    const kit = driveKit();
    fakeService([]);
    const w = await open();
    await threshold(w).setValue('30');
    await button(w, '保存').trigger('click');
    await flushPromises();
    expect(kit.errors).toEqual(['保存失败：情绪激烈阈值须为 1 到 20 之间的整数']);
    expect((threshold(w).element as HTMLInputElement).value).toBe('30');
    expect(button(w, '保存').attributes('disabled')).toBeUndefined();
  });
});
