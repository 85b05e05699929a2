import { BRIDGE_OBJECT_NAME } from './flags';

/** What the desktop host injects into every page (docs/desktop-bridge.md). */
export type UpdateEvent =
  | { event: 'Started'; contentLength?: number }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface FoundUpdate {
  version: string;
  notes: string;
  pub_date: string;
}

export interface DesktopHost {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  openExternal(url: string): Promise<unknown>;
  appVersion(): Promise<string>;
  relaunch(): Promise<unknown>;
  updater: {
    check(timeoutMs?: number): Promise<FoundUpdate | null>;
    downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<unknown>;
  };
}

/** The host object, or null outside the desktop host. Looked up on every call so tests can install one. */
export function desktopHost(): DesktopHost | null {
  const candidate = (window as unknown as Record<string, unknown>)[BRIDGE_OBJECT_NAME];
  return candidate && typeof candidate === 'object' ? (candidate as DesktopHost) : null;
}

async function guarded<T>(label: string, run: () => Promise<T>): Promise<T | undefined> {
  try {
    return await run();
  } catch (error) {
    console.warn(`[desktop] ${label} failed:`, error);
    return undefined;
  }
}

/** Shows a system notification; nothing outside the host. Never throws. */
export async function notify(title: string, body: string): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  await guarded('notify', () => host.invoke('notify', { title, body }));
}

/** Opens an address in the default browser, or a new tab outside the host. Never throws. */
export async function openExternal(address: string): Promise<void> {
  const host = desktopHost();
  if (!host) {
    window.open(address, '_blank', 'noopener,noreferrer');
    return;
  }
  await guarded('openExternal', () => host.openExternal(address));
}

/** Hides the main window to the tray; nothing outside the host. Never throws. */
export async function hideWindow(): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  await guarded('hide', () => host.invoke('hide_window'));
}

/** Sets the tray tooltip's queue count. Never throws. */
export async function setTrayBadge(count: number): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  await guarded('set_tray_badge', () => host.invoke('set_tray_badge', { count: Math.max(0, Math.floor(count)) }));
}

/** Asks the host for its operating-system name; rejects on failure (the caller logs). */
export async function desktopEnv(): Promise<string> {
  const host = desktopHost();
  if (!host) throw new Error('not in the desktop host');
  return String(await host.invoke('desktop_env'));
}

/** Host menu events → page actions. Returns a function that removes every listener. */
export function installMenuBridge(actions: {
  openSettings: () => void;
  reload: () => void;
  openSite: (address: string) => void;
}): () => void {
  const host = desktopHost();
  if (!host) return () => {};
  try {
    const removers = [
      host.listen('qvo-settings', () => actions.openSettings()),
      host.listen('qvo-reload', () => actions.reload()),
      host.listen('qvo-open-site', (payload) => actions.openSite(payload == null ? '' : String(payload))),
    ];
    return () => removers.forEach((remove) => remove());
  } catch (error) {
    console.warn('[desktop] menu bridge failed:', error);
    return () => {};
  }
}

/** The in-page event that opens the desktop settings panel. */
export const OPEN_SETTINGS_EVENT = 'qvo:open-settings';

export function openSettingsPanel(): void {
  window.dispatchEvent(new Event(OPEN_SETTINGS_EVENT));
}
