import { clearCacheKeepingSession, signOutFully } from '../../core/session';
import { askConfirm } from '../../core/ui/ask';

export const CLEAR_CACHE_QUESTION =
  '将清除本机浏览缓存并刷新页面（含各页面历史缓存数据，登录状态保留）。确认清除？';

/** Sign-out of the admin console: forget the user and load the sign-in page afresh. */
export function signOut(): void {
  signOutFully();
  window.location.assign('/admin/login');
}

/** Cache clearing: every local key except the session and the service address, the session storage, and
 *  the browser's cache storage where there is one; then reload. Returns false when the user declined. */
export async function clearCache(): Promise<boolean> {
  if (!(await askConfirm(CLEAR_CACHE_QUESTION))) return false;
  clearCacheKeepingSession(localStorage);
  sessionStorage.clear();
  try {
    if (typeof caches !== 'undefined') {
      const names = await caches.keys();
      await Promise.all(names.map((n) => caches.delete(n).catch(() => false)));
    }
  } catch {
    // Cache storage is optional (absent on non-secure origins); nothing to clear then.
  }
  window.location.reload();
  return true;
}

export type UserAction = 'profile' | 'password' | 'home' | 'cache' | 'signout';
