import { api } from './api';

export interface LoginAnswer {
  token: string;
  role: string;
  nickname?: string;
  user_id?: number | string | null;
  company_status?: string;
}

/** Sign-in shared by the agent and admin sign-in pages. */
export function login(username: string, password: string): Promise<LoginAnswer> {
  return api.post<LoginAnswer>('/login', { username, password });
}

/** What is missing before a sign-in may be sent (checked on the page, so the service never sees empty fields). */
export function signInProblem(username: string, password: string): string | null {
  if (!username.trim()) return '请输入账号';
  if (!password) return '请输入密码';
  return null;
}
