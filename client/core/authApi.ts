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
