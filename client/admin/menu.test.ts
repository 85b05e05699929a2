import { describe, expect, it } from 'vitest';
import { MENU, groupOf, tenantFlags, titleOf, visibleMenu, type MenuFlags } from './menu';

const keys = (f: MenuFlags) => visibleMenu(f).map((g) => g.key);
const labels = (f: MenuFlags) => visibleMenu(f).flatMap((g) => g.items.map((i) => i.label));

describe('visible menu', () => {
  it.each<[string, MenuFlags, string[], boolean]>([
    ['admin of a plain tenant', { super: false, channel: false, pay: false }, ['overview', 'ai', 'ops', 'sys'], false],
    ['admin of a reseller with payments', { super: false, channel: true, pay: true }, ['overview', 'ai', 'ops', 'sys', 'channel'], true],
    ['superadmin', { super: true, channel: false, pay: true }, ['overview', 'ai', 'ops', 'sys', 'platform'], true],
    ['superadmin of a reseller', { super: true, channel: true, pay: false }, ['overview', 'ai', 'ops', 'sys', 'platform', 'channel'], false],
  ])('%s', (_name, flags, groups, payments) => {
    expect(keys(flags)).toEqual(groups);
    expect(labels(flags).includes('支付设置')).toBe(payments);
  });

  it('drops a group whose items are all filtered out', () => {
    const menu = [{ key: 'x', short: 'X', title: 'X', items: [{ path: '/admin/p', label: 'P', flag: 'pay' as const }] }];
    expect(visibleMenu({ super: false, channel: false, pay: false }, menu)).toEqual([]);
    expect(visibleMenu({ super: false, channel: false, pay: true }, menu)).toHaveLength(1);
  });

  it('keeps the table order of items', () => {
    const ops = visibleMenu({ super: false, channel: false, pay: false }).find((g) => g.key === 'ops')!;
    expect(ops.items.slice(-4).map((i) => i.path)).toEqual(['/admin/groups', '/admin/agents', '/admin/quick-replies', '/admin/tickets']);
  });
});

describe('tenant flags', () => {
  it.each([
    ['failed call', null, { channel: false, pay: false }],
    ['empty answer', {}, { channel: false, pay: true }],
    ['reseller, payments hidden', { is_channel: 1, pay_settings_visible: false }, { channel: true, pay: false }],
    ['falsy channel, null visibility', { is_channel: 0, pay_settings_visible: null }, { channel: false, pay: true }],
  ])('%s', (_n, usage, flags) => {
    expect(tenantFlags(usage)).toEqual(flags);
  });
});

describe('titles and groups of paths', () => {
  const menu = visibleMenu({ super: false, channel: false, pay: false });
  it.each([
    ['/admin/agents', '座席管理'],
    ['/admin/channels/new', 'new'],
    ['/admin/channels/12/edit', 'edit'],
    // a hidden item opened by its address keeps its own label, not the raw segment
    ['/admin/tenants', '租户管理'],
    ['/admin/payments', '支付设置'],
  ])('%s → %s', (path, title) => {
    expect(titleOf(path, menu)).toBe(title);
  });

  it('finds the group of a visible item only', () => {
    expect(groupOf('/admin/quick-replies', menu)).toBe('ops');
    expect(groupOf('/admin/tenants', menu)).toBeUndefined();
    expect(groupOf('/admin/tenants', visibleMenu({ super: true, channel: false, pay: false }))).toBe('platform');
    expect(MENU).toHaveLength(6);
  });
});
