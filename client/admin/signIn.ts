// Sign-in of the admin console: by password, or by a token handed over in the address fragment.
import { KEYS } from '../core/session';
import type { LoginAnswer, UsageFlags } from './api';

export const ADMIN_HOME = '/admin/dashboard';
const ADMIN_ROLES = ['admin', 'superadmin'];

export type SignInOutcome =
  | { kind: 'error'; message: string }
  /** The tenant is not enabled: drop the fragment and go to the member center. */
  | { kind: 'member' }
  | { kind: 'go'; path: string };

/** A redirect taken from the address: only a path of this site ("/…", not "//host"). */
export function safeRedirect(redirect: unknown): string {
  return typeof redirect === 'string' && redirect.startsWith('/') && !redirect.startsWith('//') ? redirect : ADMIN_HOME;
}

export async function passwordSignIn(
  login: () => Promise<LoginAnswer>,
  redirect: unknown,
  storage: Storage = localStorage,
): Promise<SignInOutcome> {
  const answer = await login();
  if (!ADMIN_ROLES.includes(answer.role)) return { kind: 'error', message: '该账号不是管理员' };
  storage.setItem(KEYS.token, answer.token);
  storage.setItem(KEYS.role, answer.role);
  storage.setItem(KEYS.nickname, answer.nickname ?? '');
  storage.setItem(KEYS.companyStatus, answer.company_status || 'enabled');
  if (answer.company_status && answer.company_status !== 'enabled') return { kind: 'member' };
  return { kind: 'go', path: safeRedirect(redirect) };
}

/** The token of a fragment such as "#token=abc&x=1", decoded; null when there is none. */
export function fragmentToken(hash: string): string | null {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const token = params.get('token');
  return token ? token : null;
}

export const HANDOVER_FAILED = '免密登录失效，请手动登录';

export async function tokenHandOver(
  token: string,
  usage: () => Promise<UsageFlags>,
  redirect: unknown,
  storage: Storage = localStorage,
): Promise<SignInOutcome> {
  storage.setItem(KEYS.token, token);
  try {
    const u = await usage();
    if (!u.role || !ADMIN_ROLES.includes(u.role)) throw new Error('not an administrator');
    storage.setItem(KEYS.role, u.role);
    storage.setItem(KEYS.nickname, u.nickname || u.username || '');
    // The member center stores the status itself.
    if (u.status && u.status !== 'enabled') return { kind: 'member' };
    storage.setItem(KEYS.companyStatus, u.status || 'enabled');
    return { kind: 'go', path: safeRedirect(redirect) };
  } catch {
    storage.removeItem(KEYS.token);
    return { kind: 'error', message: HANDOVER_FAILED };
  }
}
