import { beforeEach, describe, expect, it } from 'vitest';
import { HANDOVER_FAILED, fragmentToken, passwordSignIn, safeRedirect, tokenHandOver } from './signIn';
import type { LoginAnswer, UsageFlags } from './api';

const snapshot = () => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]));

beforeEach(() => localStorage.clear());

describe('password sign-in', () => {
  const answer = (a: Partial<LoginAnswer>) => () => Promise.resolve({ token: 'tk', role: 'admin', nickname: '管理员', ...a });

  it('refuses an agent account and stores nothing', async () => {
    localStorage.setItem('qvo_lang', 'zh');
    const before = snapshot();
    expect(await passwordSignIn(answer({ role: 'agent' }), undefined)).toEqual({ kind: 'error', message: '该账号不是管理员' });
    expect(snapshot()).toEqual(before);
  });

  it.each([
    ['no status: enabled stored, redirect followed', {}, '/admin/agents', { kind: 'go', path: '/admin/agents' }, 'enabled'],
    ['no redirect: dashboard', { role: 'superadmin', company_status: 'enabled' }, undefined, { kind: 'go', path: '/admin/dashboard' }, 'enabled'],
    ['disabled tenant: member center', { company_status: 'disabled' }, '/admin/agents', { kind: 'member' }, 'disabled'],
  ])('%s', async (_n, a, redirect, outcome, status) => {
    expect(await passwordSignIn(answer(a), redirect)).toEqual(outcome);
    expect(localStorage.getItem('qvo_token')).toBe('tk');
    expect(localStorage.getItem('qvo_company_status')).toBe(status);
  });

  it('lets a failed call through to the page', async () => {
    await expect(passwordSignIn(() => Promise.reject(new Error('账号或密码错误')), undefined)).rejects.toThrow('账号或密码错误');
    expect(localStorage.getItem('qvo_token')).toBeNull();
  });
});

describe('token hand-over', () => {
  const usage = (u: UsageFlags | Error) => () => (u instanceof Error ? Promise.reject(u) : Promise.resolve(u));

  it.each([
    ['redirect without a leading slash lands on the dashboard', { role: 'admin', nickname: '老板' }, 'admin/agents', { kind: 'go', path: '/admin/dashboard' }],
    ['protocol-relative redirect is not followed', { role: 'admin' }, '//evil.example/x', { kind: 'go', path: '/admin/dashboard' }],
    ['a site path is followed', { role: 'superadmin', username: 'root' }, '/admin/tenants', { kind: 'go', path: '/admin/tenants' }],
  ])('%s', async (_n, u, redirect, outcome) => {
    expect(await tokenHandOver('t 1', usage(u), redirect)).toEqual(outcome);
    expect(localStorage.getItem('qvo_token')).toBe('t 1');
    expect(localStorage.getItem('qvo_company_status')).toBe('enabled');
  });

  it('falls back to the user name and leaves the status to the member center', async () => {
    expect(await tokenHandOver('t', usage({ role: 'admin', username: 'boss', status: 'pending' }), '/x')).toEqual({ kind: 'member' });
    expect(localStorage.getItem('qvo_nickname')).toBe('boss');
    expect(localStorage.getItem('qvo_company_status')).toBeNull();
  });

  it.each([
    ['agent role', usage({ role: 'agent' })],
    ['failed call', usage(new Error('登录已过期'))],
  ])('%s: token removed, the hand-over message shown', async (_n, u) => {
    expect(await tokenHandOver('t', u, '/admin')).toEqual({ kind: 'error', message: HANDOVER_FAILED });
    expect(localStorage.getItem('qvo_token')).toBeNull();
    expect(localStorage.getItem('qvo_role')).toBeNull();
  });

  it('reads and decodes the token of the fragment', () => {
    expect(fragmentToken('#token=a%2Bb&x=1')).toBe('a+b');
    expect(fragmentToken('#x=1')).toBeNull();
    expect(fragmentToken('')).toBeNull();
    expect(safeRedirect(42)).toBe('/admin/dashboard');
  });
});
