import { ref } from 'vue';

/** Default service address of a desktop build; a build setting. */
export const DEFAULT_SERVICE_ADDRESS: string = import.meta.env.VITE_QVO_DEFAULT_API || 'http://127.0.0.1:8000';
/** Product web-site address; a build setting, overridable by the `qvo_home_url` key. */
export const DEFAULT_HOME_URL: string = import.meta.env.VITE_QVO_HOME_URL || 'https://www.quelvo.com';

/** The host injects this object into every page before any script runs (see docs/desktop-bridge.md). */
export const BRIDGE_OBJECT_NAME = '__QVO_DESKTOP__';

export interface HostEnvironment {
  window: Window;
  navigator: Pick<Navigator, 'userAgent' | 'platform' | 'maxTouchPoints'>;
  storage: Pick<Storage, 'getItem'>;
}

function defaultEnvironment(): HostEnvironment {
  return { window, navigator, storage: localStorage };
}

export function detectDesktopHost(env: HostEnvironment = defaultEnvironment()): boolean {
  return typeof (env.window as unknown as Record<string, unknown>)[BRIDGE_OBJECT_NAME] === 'object' &&
    (env.window as unknown as Record<string, unknown>)[BRIDGE_OBJECT_NAME] !== null;
}

export function detectMobileHost(env: HostEnvironment = defaultEnvironment()): boolean {
  return detectDesktopHost(env) && /Android|iPhone|iPad|iPod/i.test(env.navigator.userAgent);
}

/** First guess of the macOS flag before the host answers `desktop_env`. */
export function guessMacDesktop(env: HostEnvironment = defaultEnvironment()): boolean {
  if (!detectDesktopHost(env) || detectMobileHost(env)) return false;
  const nav = env.navigator;
  const looksMac = /Macintosh|MacIntel/.test(nav.platform || '') || /Macintosh|MacIntel/.test(nav.userAgent);
  return looksMac && (nav.maxTouchPoints || 0) <= 1;
}

/** Service address: the stored desktop address or the build default inside the host; empty (same origin) in a browser. */
export function resolveServiceAddress(env: HostEnvironment = defaultEnvironment()): string {
  if (!detectDesktopHost(env)) return '';
  const stored = env.storage.getItem('qvo_desktop_api');
  return stored ? stored : DEFAULT_SERVICE_ADDRESS;
}

/** Frame flags, computed once at start-up. */
export const inDesktopHost = detectDesktopHost();
export const isMobileHost = detectMobileHost();
export const serviceAddress = resolveServiceAddress();
/** Reactive: replaced by the host's `desktop_env` answer at start-up. */
export const isMacDesktop = ref(guessMacDesktop());

/** Product web-site address (read-only for the client). */
export function homeUrl(): string {
  return localStorage.getItem('qvo_home_url') || DEFAULT_HOME_URL;
}
