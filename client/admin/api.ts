// Calls of the admin console frame, the admin sign-in, and the agents and groups pages.
import { api } from '../core/api';

export interface UsageFlags {
  is_channel?: boolean | number | null;
  pay_settings_visible?: boolean | null;
  role?: string;
  nickname?: string;
  username?: string;
  status?: string;
}

export interface Profile {
  id?: number;
  nickname?: string;
  role_name?: string;
  username?: string;
  company_name?: string;
  company_id?: number | string;
  company_status?: string;
  last_login?: string;
  created_at?: string;
}

export interface LoginAnswer {
  token: string;
  role: string;
  nickname?: string;
  company_status?: string;
  user_id?: number;
}

export interface Agent {
  id: number;
  username: string;
  real_name: string;
  id_card_masked: string;
  mobile: string;
  nickname: string;
  email: string;
  avatar: string;
  online: boolean;
  last_login: string;
  active: boolean;
}

export interface AgentList {
  agents: Agent[];
  max_agents: number;
}

export interface NewAgent {
  username: string;
  password: string;
  real_name: string;
  nickname: string;
  mobile: string;
  id_card: string;
  email: string;
}

export interface AgentEdit {
  nickname: string;
  mobile: string;
  real_name: string;
  email: string;
  /** Present only when a new number was typed; absent keeps the registered one. */
  id_card?: string;
}

export interface GroupMember {
  id: number;
  nickname: string;
  status: string;
}

export interface Group {
  id: number;
  name: string;
  description: string;
  leader_id: number | null;
  active: boolean;
  members: GroupMember[];
}

export interface GroupInput {
  name: string;
  description: string;
  leader_id: number | null;
}

export const getUsage = () => api.get<UsageFlags>('/billing/usage');
export const getProfile = () => api.get<Profile>('/profile/me');
export const changePassword = (old_password: string, new_password: string) =>
  api.post<unknown>('/profile/password', { old_password, new_password });
export const login = (username: string, password: string) => api.post<LoginAnswer>('/login', { username, password });

export const listAgents = () => api.get<AgentList>('/admin/agents');
export const createAgent = (a: NewAgent) => api.post<unknown>('/admin/agents', a);
export const updateAgent = (id: number, a: AgentEdit) => api.put<unknown>(`/admin/agents/${id}`, a);
export const setAgentAvatar = (id: number, avatar: string) => api.post<unknown>(`/admin/agents/${id}/avatar`, { avatar });
export const toggleAgent = (id: number) => api.post<unknown>(`/admin/agents/${id}/toggle`);
export const resetAgentPassword = (id: number, password: string) =>
  api.post<unknown>(`/admin/agents/${id}/reset-password`, { password });

export function uploadImage(file: File, folder: string): Promise<{ url: string }> {
  const form = new FormData();
  form.append('file', file);
  return api.post<{ url: string }>('/upload', form, { params: { folder } });
}

export const listGroups = () => api.get<{ items: Group[] }>('/groups');
export const createGroup = (g: GroupInput) => api.post<unknown>('/groups', g);
export const updateGroup = (id: number, g: GroupInput) => api.put<unknown>(`/groups/${id}`, g);
export const setGroupMembers = (id: number, user_ids: number[]) => api.post<unknown>(`/groups/${id}/members`, { user_ids });
export const deleteGroup = (id: number) => api.delete<unknown>(`/groups/${id}`);
