import { desktopHost } from '../bridge';
import { homeUrl, isMobileHost, serviceAddress } from '../flags';
import { createUpdateManager } from './manager';
import type { UpdateState } from './manager';

export { compareVersions, isNewerVersion } from './version';
export { createUpdateManager, DEFERRED_VERSION_KEY } from './manager';
export type { UpdateManager, UpdatePhase, UpdateState, UpdateEnvironment } from './manager';

/** The one client-wide Update manager. Inert outside the desktop host. */
export const updateManager = createUpdateManager({
  host: desktopHost,
  isMobileHost: () => isMobileHost,
  serviceAddress: () => serviceAddress,
  homeUrl,
  storage: () => localStorage,
  fetch: (input, init) => fetch(input, init),
  isOnline: () => navigator.onLine,
  isHidden: () => document.visibilityState === 'hidden',
  target: window,
});

export const updateState = updateManager.state;

/** Called once by the frame at start-up. */
export function startUpdateScheduler(): void {
  updateManager.startScheduler();
}

/** An update is offered when a version is known and the phase is past the check and not postponed. */
export function isUpdateOffered(state: Readonly<Pick<UpdateState, 'phase' | 'version'>>): boolean {
  return !!state.version && !['idle', 'up-to-date', 'deferred'].includes(state.phase);
}
