import { reactive, readonly } from 'vue';
import type { DeepReadonly } from 'vue';
import type { DesktopHost, FoundUpdate, UpdateEvent } from '../bridge';
import { isNewerVersion } from './version';

export type UpdatePhase = 'idle' | 'checking' | 'up-to-date' | 'deferred' | 'found' | 'downloading' | 'ready' | 'failed';

export interface UpdateState {
  phase: UpdatePhase;
  version: string;
  notes: string;
  /** Mobile host only: direct package address and download page. */
  apkUrl: string;
  pageUrl: string;
  /** 0–100, or null when no percentage is known. */
  progress: number | null;
  message: string;
}

export const FIRST_CHECK_DELAY_MS = 3_000;
export const PERIODIC_CHECK_MS = 21_600_000;
export const RETRY_DELAYS_MS: readonly number[] = [60_000, 300_000];
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
export const DEFERRED_VERSION_KEY = 'qvo_update_deferred_version';

/** What the manager needs from its surroundings; the defaults come from the frame flags. */
export interface UpdateEnvironment {
  /** The desktop host object, or null outside the host. */
  host: () => DesktopHost | null;
  isMobileHost: () => boolean;
  /** The chosen service address ("" = same origin). */
  serviceAddress: () => string;
  /** Product web-site address (for the mobile download page default). */
  homeUrl: () => string;
  storage: () => Pick<Storage, 'getItem' | 'setItem'>;
  fetch: typeof fetch;
  isOnline: () => boolean;
  isHidden: () => boolean;
  target: Pick<Window, 'addEventListener'>;
}

interface MobileRecord {
  version: string;
  notes: string;
  apkUrl: string;
  pageUrl: string;
}

type Found = { kind: 'desktop'; update: FoundUpdate } | { kind: 'mobile'; record: MobileRecord };

export interface UpdateManager {
  state: DeepReadonly<UpdateState>;
  check(silent: boolean, auto: boolean): Promise<void>;
  installInBackground(): Promise<void>;
  restart(): Promise<void>;
  defer(): void;
  startScheduler(): void;
}

function initialState(): UpdateState {
  return { phase: 'idle', version: '', notes: '', apkUrl: '', pageUrl: '', progress: null, message: '' };
}

export function createUpdateManager(env: UpdateEnvironment): UpdateManager {
  const state = reactive<UpdateState>(initialState());
  let schedulerStarted = false;
  let checkInFlight = false;
  let retryIndex = 0;
  let pending: FoundUpdate | null = null;

  const merge = (patch: Partial<UpdateState>): void => {
    Object.assign(state, patch);
  };

  function deferredVersion(): string {
    try {
      return env.storage().getItem(DEFERRED_VERSION_KEY) || '';
    } catch {
      return '';
    }
  }

  async function mobileRecordCheck(host: DesktopHost): Promise<MobileRecord | null> {
    let installed: string;
    try {
      installed = await host.appVersion();
    } catch (error) {
      console.warn('[android] getVersion failed:', error);
      return null;
    }
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), UPDATE_CHECK_TIMEOUT_MS);
    try {
      const response = await env.fetch(`${env.serviceAddress()}/api/app/version?platform=android`, {
        cache: 'no-store',
        signal: controller.signal,
      });
      if (!response.ok) throw new Error(`version api http ${response.status}`);
      const body = (await response.json()) as Record<string, unknown>;
      const version = typeof body.version === 'string' ? body.version : '';
      if (!version || !isNewerVersion(version, installed)) return null;
      const text = (v: unknown): string => (typeof v === 'string' ? v : '');
      return {
        version,
        notes: text(body.notes),
        apkUrl: text(body.apk_url),
        pageUrl: text(body.download_page) || `${env.homeUrl().replace(/\/+$/, '')}/download.html`,
      };
    } finally {
      clearTimeout(timer);
    }
  }

  async function askForUpdate(host: DesktopHost): Promise<Found | null> {
    if (env.isMobileHost()) {
      const record = await mobileRecordCheck(host);
      return record ? { kind: 'mobile', record } : null;
    }
    const update = await host.updater.check(UPDATE_CHECK_TIMEOUT_MS);
    return update ? { kind: 'desktop', update } : null;
  }

  async function check(silent: boolean, auto: boolean): Promise<void> {
    const host = env.host();
    if (!host || checkInFlight) return;
    checkInFlight = true;
    merge({ phase: 'checking', progress: null, message: '' });
    try {
      let found: Found | null;
      try {
        found = await askForUpdate(host);
      } catch (error) {
        merge({ phase: 'failed', message: '检查更新失败，将自动重试' });
        console.warn('[desktop] auto update check failed:', error);
        if (retryIndex < RETRY_DELAYS_MS.length) {
          setTimeout(() => void check(silent, auto), RETRY_DELAYS_MS[retryIndex]);
          retryIndex += 1;
        }
        return;
      }
      retryIndex = 0;
      pending = null;
      if (!found) {
        merge({ phase: 'up-to-date', version: '', message: silent ? '' : '当前已是最新版本' });
        return;
      }
      const version = found.kind === 'desktop' ? found.update.version : found.record.version;
      // A postponed version stays postponed for scheduled checks; a check the user starts in the panel
      // offers it again, which is how the postponement message's "re-install from the settings" works.
      if ((silent || auto) && version === deferredVersion()) {
        merge({ phase: 'deferred', version, message: `v${version} 已暂缓，可在设置中重新安装` });
        return;
      }
      if (found.kind === 'mobile') {
        const r = found.record;
        merge({ phase: 'found', version, notes: r.notes, apkUrl: r.apkUrl, pageUrl: r.pageUrl, message: `发现新版本 v${version}` });
        return;
      }
      pending = found.update;
      merge({ phase: 'found', version, notes: found.update.notes ?? '', message: `发现新版本 v${version}` });
      if (auto) await installInBackground();
    } finally {
      checkInFlight = false;
    }
  }

  async function installInBackground(): Promise<void> {
    const host = env.host();
    if (!host || env.isMobileHost() || !pending || state.phase === 'downloading') return;
    const version = state.version || pending.version;
    merge({ phase: 'downloading', progress: null, message: '正在后台下载更新…' });
    let received = 0;
    let total = 0;
    const onEvent = (e: UpdateEvent): void => {
      if (e.event === 'Started') total = e.contentLength ?? 0;
      else if (e.event === 'Progress') received += e.chunkLength;
      if (total > 0) {
        const progress = Math.min(99, Math.round((received / total) * 100));
        merge({ progress, message: `正在后台下载更新 ${progress}%` });
      } else {
        merge({ progress: null, message: '正在后台下载更新…' });
      }
    };
    try {
      await host.updater.downloadAndInstall(onEvent);
      pending = null;
      merge({ phase: 'ready', progress: 100, message: `v${version} 已就绪，重启后生效` });
    } catch (error) {
      merge({ phase: 'failed', message: '自动安装失败，可在设置中重试' });
      console.warn('[desktop] auto update install failed:', error);
    }
  }

  async function restart(): Promise<void> {
    const host = env.host();
    if (!host || env.isMobileHost()) return;
    try {
      await host.relaunch();
    } catch (error) {
      console.warn('[desktop] relaunch failed:', error);
    }
  }

  function defer(): void {
    if (!env.host() || !state.version) return;
    const version = state.version;
    try {
      env.storage().setItem(DEFERRED_VERSION_KEY, version);
    } catch {
      // A postponement that cannot be stored still applies to this page.
    }
    pending = null;
    merge({ phase: 'deferred', progress: null, message: `v${version} 已暂缓，下次启动不再自动安装` });
  }

  function startScheduler(): void {
    if (schedulerStarted || !env.host()) return;
    schedulerStarted = true;
    setTimeout(() => void check(true, true), FIRST_CHECK_DELAY_MS);
    setInterval(() => {
      if (env.isOnline() && !env.isHidden()) void check(true, true);
    }, PERIODIC_CHECK_MS);
    env.target.addEventListener('online', () => void check(true, true));
  }

  return { state: readonly(state), check, installInBackground, restart, defer, startScheduler };
}
