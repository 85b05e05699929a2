import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import NoticeBell from './components/NoticeBell.vue';
import { noticeTarget, queryId } from './notices';
import { driveKit } from '../core/ui/testing';
import type { Notice } from './api';

/** The notices service behind fetch, answering as the real one: the caller's list, one or all marked read. */
function fakeService(items: Notice[], failRead = false) {
  const calls: string[] = [];
  const unread = () => items.filter((n) => !n.read_at).length;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url, 'http://page.test').pathname;
    calls.push(`${init.method ?? 'GET'} ${path}`);
    const one = /^\/api\/agent\/notices\/(\d+)\/read$/.exec(path);
    if (one) {
      if (failRead) return new Response('{"detail":"通知不存在"}', { status: 404 });
      const n = items.find((x) => x.id === Number(one[1]));
      if (n) n.read_at = '2027-01-15T08:00:00';
      return new Response(JSON.stringify({ unread: unread() }));
    }
    if (path === '/api/agent/notices/read') {
      items.forEach((n) => (n.read_at = n.read_at ?? '2027-01-15T08:00:00'));
      return new Response('{"read":2}');
    }
    if (path === '/api/agent/notices') return new Response(JSON.stringify({ items, unread: unread() }));
    return new Response('{}');
  });
  return calls;
}

const notice = (id: number, kind: string, refId: number, read = false): Notice => ({
  id,
  kind,
  ref_id: refId,
  text: `通知 ${id}`,
  read_at: read ? '2027-01-14T08:00:00' : null,
  created_at: '2027-01-15T07:30:00',
});

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('notice targets', () => {
  it('leads each kind where its reader can act on it', () => {
    const deal = { kind: 'deal_expiring', ref_id: 7 };
    const ticket = { kind: 'ticket_overdue', ref_id: 9 };
    const cases: [Parameters<typeof noticeTarget>, ReturnType<typeof noticeTarget>][] = [
      [[deal, 'admin', 'admin'], { path: '/admin/deals?deal=7' }],
      [[deal, 'workbench', 'admin'], { dialog: 'deals', dealId: 7 }],
      [[deal, 'workbench', 'agent'], { dialog: 'deals', dealId: 7 }],
      [[ticket, 'workbench', 'admin'], { path: '/admin/tickets?ticket=9' }],
      [[ticket, 'workbench', 'agent'], null], // agents have no tickets page
      [[{ kind: 'deal_expiring', ref_id: 0 }, 'admin', 'admin'], null],
      [[{ kind: 'other', ref_id: 3 }, 'admin', 'admin'], null],
    ];
    for (const [args, want] of cases) expect(noticeTarget(...args)).toEqual(want);
  });

  it('reads an id from the address only when it is a positive whole number', () => {
    expect(queryId('12')).toBe(12);
    expect(queryId(['5', '6'])).toBe(5);
    for (const bad of [undefined, '', '0', '-3', '1e3', '2; DROP', null]) expect(queryId(bad)).toBe(0);
  });
});

describe('notice bell', () => {
  it('shows the unread count, marks an opened notice read and tells where it leads', async () => {
    driveKit();
    const calls = fakeService([notice(2, 'deal_expiring', 7), notice(1, 'ticket_overdue', 9, true)]);
    const w = mount(NoticeBell, { props: { place: 'admin', role: 'admin' }, attachTo: document.body });
    await flushPromises();
    expect(w.find('[data-test="notice-unread"]').text()).toBe('1');
    await w.find('button.bell').trigger('click');
    await flushPromises();
    const rows = w.findAll('li');
    expect(rows.map((r) => r.classes('unread'))).toEqual([true, false]);
    expect(rows[0].text()).toContain('成交到期');
    expect(rows[0].text()).toContain('2027-01-15 07:30');

    await rows[0].trigger('click');
    await flushPromises();
    expect(calls).toContain('POST /api/agent/notices/2/read');
    expect(w.emitted('open')).toEqual([[{ path: '/admin/deals?deal=7' }]]);
    expect(w.find('[data-test="notice-unread"]').exists()).toBe(false);
    expect(w.find('[role="dialog"]').exists()).toBe(false); // the list closes once it leads somewhere

    // A read notice is not marked again.
    await w.find('button.bell').trigger('click');
    await flushPromises();
    await w.findAll('li')[1].trigger('click');
    await flushPromises();
    expect(calls.filter((c) => c.startsWith('POST'))).toEqual(['POST /api/agent/notices/2/read']);
  });

  it('marks all read, and a refused mark keeps the notice unread with the reason shown', async () => {
    const kit = driveKit();
    const items = [notice(3, 'deal_expiring', 4), notice(4, 'ticket_overdue', 5)];
    fakeService(items, true);
    const w = mount(NoticeBell, { props: { place: 'workbench', role: 'agent' }, attachTo: document.body });
    await flushPromises();
    await w.find('button.bell').trigger('click');
    await flushPromises();
    await w.findAll('li')[0].trigger('click');
    await flushPromises();
    expect(kit.errors).toEqual(['通知不存在']);
    expect(w.emitted('open')).toBeUndefined();
    expect(w.find('[data-test="notice-unread"]').text()).toBe('2');

    await w.findAll('button').find((b) => b.text() === '全部已读')!.trigger('click');
    await flushPromises();
    expect(w.find('[data-test="notice-unread"]').exists()).toBe(false);
    expect(w.findAll('li.unread')).toHaveLength(0);
  });
});
