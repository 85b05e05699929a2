import { describe, expect, it } from 'vitest';
import { decideRoute, type GuardTarget, type SessionView } from './guard';
import { buildRoutes } from './routes';

const workbench: GuardTarget = { path: '/agent', fullPath: '/agent', meta: { auth: true, roles: ['agent', 'admin'] } };
const adminAgents: GuardTarget = {
  path: '/admin/agents',
  fullPath: '/admin/agents?page=2',
  meta: { auth: true, roles: ['admin', 'superadmin'] },
};
const register: GuardTarget = { path: '/register', fullPath: '/register', meta: {} };
const agentLogin: GuardTarget = { path: '/agent/login', fullPath: '/agent/login', meta: {} };

const none: SessionView = { token: null, role: null, companyStatus: null };
const as = (role: string | null, companyStatus: string | null = null): SessionView => ({ token: 't', role, companyStatus });

describe('route guard', () => {
  const cases: { name: string; target: GuardTarget; session: SessionView; expected: unknown }[] = [
    { name: 'no token on /agent', target: workbench, session: none, expected: { path: '/agent/login', query: { redirect: '/agent' } } },
    {
      name: 'no token on an admin page keeps the full path',
      target: adminAgents,
      session: none,
      expected: { path: '/admin/login', query: { redirect: '/admin/agents?page=2' } },
    },
    { name: 'disabled tenant on an auth route', target: workbench, session: as('agent', 'disabled'), expected: { path: '/member' } },
    { name: 'pending tenant on admin', target: adminAgents, session: as('admin', 'pending'), expected: { path: '/member' } },
    { name: 'disabled tenant may still open sign-in', target: agentLogin, session: as('agent', 'disabled'), expected: true },
    { name: 'disabled tenant may still register', target: register, session: as(null, 'disabled'), expected: true },
    { name: 'superadmin on the workbench', target: workbench, session: as('superadmin', 'enabled'), expected: { path: '/admin/dashboard' } },
    { name: 'agent on admin', target: adminAgents, session: as('agent'), expected: { path: '/agent' } },
    { name: 'admin on the workbench', target: workbench, session: as('admin', 'enabled'), expected: true },
    { name: 'missing role passes', target: adminAgents, session: as(null), expected: true },
    { name: 'unknown role on admin goes to /agent', target: adminAgents, session: as('guest'), expected: { path: '/agent' } },
    { name: 'unknown role on /agent signs in again', target: workbench, session: as('guest'), expected: { path: '/agent/login' } },
  ];
  it.each(cases)('$name', ({ target, session, expected }) => {
    expect(decideRoute(target, session)).toEqual(expected);
  });
});

describe('route table', () => {
  it('"/" leads to the chat page in a browser and to the workbench in the desktop host', () => {
    expect(buildRoutes(false)[0]).toMatchObject({ path: '/', redirect: '/chat' });
    expect(buildRoutes(true)[0]).toMatchObject({ path: '/', redirect: '/agent' });
  });

  it('every admin child is unique and the empty child goes to the dashboard', () => {
    const admin = buildRoutes(false).find((r) => r.path === '/admin');
    const children = admin?.children ?? [];
    const paths = children.map((c) => c.path);
    expect(new Set(paths).size).toBe(paths.length);
    expect(children[0]).toMatchObject({ path: '', redirect: '/admin/dashboard' });
    expect(paths).toContain('channels/:id/edit');
  });
});
