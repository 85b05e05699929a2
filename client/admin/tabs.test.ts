import { describe, expect, it } from 'vitest';
import { HOME_TAB, closeMany, closeOne, openTab, targetsOf, type Tab } from './tabs';

function tabs(...paths: string[]): Tab[] {
  return [HOME_TAB, ...paths.map((p) => ({ path: `/admin/${p}`, title: p, closable: true }))];
}
const paths = (list: Tab[]) => list.map((t) => t.path.replace('/admin/', ''));

describe('opening tabs', () => {
  it('adds once, at the end, and the dashboard is never closable', () => {
    let t = openTab([], '/admin/dashboard', '数据看板');
    t = openTab(t, '/admin/channels/new', 'new');
    t = openTab(t, '/admin/channels/new', 'new');
    expect(t).toEqual([HOME_TAB, { path: '/admin/channels/new', title: 'new', closable: true }]);
  });
});

describe('closing one tab', () => {
  it.each([
    ['current last tab → left neighbour', tabs('a', 'b', 'c'), 'c', 'c', ['dashboard', 'a', 'b'], '/admin/b'],
    ['current second tab → first tab', tabs('a', 'b'), 'a', 'a', ['dashboard', 'b'], '/admin/dashboard'],
    ['current middle tab → left neighbour', tabs('a', 'b', 'c'), 'b', 'b', ['dashboard', 'a', 'c'], '/admin/a'],
    ['another tab → stay', tabs('a', 'b'), 'a', 'b', ['dashboard', 'b'], undefined],
    ['the dashboard cannot be closed', tabs('a'), 'dashboard', 'dashboard', ['dashboard', 'a'], undefined],
  ])('%s', (_n, list, close, current, rest, navigate) => {
    const r = closeOne(list, `/admin/${close}`, `/admin/${current}`);
    expect(paths(r.tabs)).toEqual(rest);
    expect(r.navigate).toBe(navigate);
  });

  it('goes to the dashboard when nothing is left', () => {
    const only: Tab[] = [{ path: '/admin/x', title: 'x', closable: true }];
    expect(closeOne(only, '/admin/x', '/admin/x')).toEqual({ tabs: [], navigate: '/admin/dashboard' });
  });
});

describe('context menu actions', () => {
  it.each([
    // [list, tab acted on, current, action, remaining, navigate]
    ['others on the dashboard', tabs('a', 'b'), 'dashboard', 'b', 'others', ['dashboard'], '/admin/dashboard'],
    ['left of c while on a', tabs('a', 'b', 'c', 'd'), 'c', 'a', 'left', ['dashboard', 'c', 'd'], '/admin/dashboard'],
    ['right of a while on c', tabs('a', 'b', 'c', 'd'), 'a', 'c', 'right', ['dashboard', 'a'], '/admin/a'],
    ['right of b while on a', tabs('a', 'b', 'c'), 'b', 'a', 'right', ['dashboard', 'a', 'b'], undefined],
    ['others of c while on c', tabs('a', 'b', 'c'), 'c', 'c', 'others', ['dashboard', 'c'], undefined],
  ] as const)('%s', (_n, list, on, current, action, rest, navigate) => {
    const r = closeMany(list, targetsOf(list, `/admin/${on}`, action), `/admin/${current}`);
    expect(paths(r.tabs)).toEqual(rest);
    expect(r.navigate).toBe(navigate);
  });

  it('nearest surviving tab to the right when nothing survives on the left', () => {
    const list: Tab[] = [
      { path: '/admin/a', title: 'a', closable: true },
      { path: '/admin/b', title: 'b', closable: true },
      { path: '/admin/c', title: 'c', closable: false },
    ];
    expect(closeMany(list, ['/admin/a', '/admin/b'], '/admin/b').navigate).toBe('/admin/c');
  });

  it.each([
    ['dashboard', 'close', []],
    ['dashboard', 'left', []],
    ['a', 'left', []],
    ['a', 'right', ['/admin/b']],
    ['b', 'right', []],
    ['b', 'others', ['/admin/a']],
    ['dashboard', 'others', ['/admin/a', '/admin/b']],
  ] as const)('targets of %s / %s (empty = disabled)', (on, action, expected) => {
    expect(targetsOf(tabs('a', 'b'), `/admin/${on}`, action)).toEqual(expected);
  });
});
