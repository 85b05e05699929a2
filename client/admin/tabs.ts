// Page tabs of the admin frame: pure list operations, so the closing rules are tested without a browser.

export interface Tab {
  path: string;
  title: string;
  closable: boolean;
}

export const HOME_PATH = '/admin/dashboard';
export const HOME_TAB: Tab = { path: HOME_PATH, title: '数据看板', closable: false };

/** The tab list after visiting a path: unchanged when a tab exists, else with a new tab at the end. */
export function openTab(tabs: readonly Tab[], path: string, title: string): Tab[] {
  if (tabs.some((t) => t.path === path)) return [...tabs];
  return [...tabs, { path, title, closable: path !== HOME_PATH }];
}

export interface CloseResult {
  tabs: Tab[];
  /** Where to go when the current tab was closed; undefined when the current tab stays. */
  navigate?: string;
}

/** Closing one tab ("×"): when it was current, go to its left neighbour (the first tab when it was second). */
export function closeOne(tabs: readonly Tab[], path: string, current: string): CloseResult {
  const index = tabs.findIndex((t) => t.path === path);
  if (index < 0 || !tabs[index].closable) return { tabs: [...tabs] };
  const rest = tabs.filter((_, i) => i !== index);
  if (path !== current) return { tabs: rest };
  const target = rest[Math.max(0, index - 1)];
  return { tabs: rest, navigate: target ? target.path : HOME_PATH };
}

/** Closing a set: when the current tab is among them, go to the nearest remaining tab on its left, else on
 *  its right, else the dashboard. Tabs that are not closable are never removed. */
export function closeMany(tabs: readonly Tab[], paths: readonly string[], current: string): CloseResult {
  const doomed = new Set(paths);
  const rest = tabs.filter((t) => !(doomed.has(t.path) && t.closable));
  if (!doomed.has(current) || rest.some((t) => t.path === current)) return { tabs: rest };
  const at = tabs.findIndex((t) => t.path === current);
  const survives = (t: Tab) => rest.includes(t);
  const left = tabs.slice(0, at).reverse().find(survives);
  const right = tabs.slice(at + 1).find(survives);
  return { tabs: rest, navigate: (left ?? right)?.path ?? HOME_PATH };
}

export type TabAction = 'refresh' | 'close' | 'left' | 'right' | 'others';

/** Paths each context-menu action would close, for the tab at `path`; empty means the item is disabled. */
export function targetsOf(tabs: readonly Tab[], path: string, action: Exclude<TabAction, 'refresh'>): string[] {
  const at = tabs.findIndex((t) => t.path === path);
  if (at < 0) return [];
  const closable = (t: Tab) => t.closable;
  switch (action) {
    case 'close':
      return tabs[at].closable ? [path] : [];
    case 'left':
      return tabs.slice(0, at).filter(closable).map((t) => t.path);
    case 'right':
      return tabs.slice(at + 1).filter(closable).map((t) => t.path);
    case 'others':
      return tabs.filter((t, i) => i !== at && t.closable).map((t) => t.path);
  }
}
