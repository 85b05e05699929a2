import type { RouteLocationNormalized, RouteLocationRaw } from 'vue-router';
import { KEYS } from './session';

export interface GuardTarget {
  path: string;
  fullPath: string;
  meta: { auth?: boolean; roles?: readonly string[] };
}

export interface SessionView {
  token: string | null;
  role: string | null;
  companyStatus: string | null;
}

export function readSessionView(storage: Pick<Storage, 'getItem'> = localStorage): SessionView {
  return {
    token: storage.getItem(KEYS.token),
    role: storage.getItem(KEYS.role),
    companyStatus: storage.getItem(KEYS.companyStatus),
  };
}

/** The first rule that applies decides; `true` lets the navigation through. */
export function decideRoute(target: GuardTarget, session: SessionView): true | RouteLocationRaw {
  const needsAuth = Boolean(target.meta.auth);
  if (needsAuth && !session.token) {
    const signIn = target.path.startsWith('/admin') ? '/admin/login' : '/agent/login';
    return { path: signIn, query: { redirect: target.fullPath } };
  }
  // A tenant whose service is not enabled may only use its member center.
  if (needsAuth && session.companyStatus !== null && session.companyStatus !== 'enabled') {
    return { path: '/member' };
  }
  const roles = target.meta.roles;
  if (roles && session.role && !roles.includes(session.role)) {
    const home = session.role === 'admin' || session.role === 'superadmin' ? '/admin/dashboard' : '/agent';
    // A role that no home admits would bounce between the same pages forever: send it to sign in again.
    if (home === target.path) return { path: '/agent/login' };
    return { path: home };
  }
  return true;
}

export function routeGuard(to: RouteLocationNormalized): true | RouteLocationRaw {
  const meta = to.meta as GuardTarget['meta'];
  return decideRoute({ path: to.path, fullPath: to.fullPath, meta }, readSessionView());
}
