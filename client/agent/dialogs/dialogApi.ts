// Calls of the workbench's skills, deals and service-board dialogs.
import { api } from '../../core/api';

export interface FollowRecord {
  at: string;
  by: string;
  content: string;
}
export interface MyDeal {
  id: number;
  customer_name: string;
  phone?: string;
  expire_at?: string;
  days_left?: number | null;
  renew_amount?: number;
  follow_records?: FollowRecord[];
}
export interface DealStats {
  total: number;
  expiring: number;
  expired: number;
}
export interface ServiceLevel {
  waiting_sessions?: number;
  online_agents?: number;
  active_sessions?: number;
  avg_wait_seconds?: number;
  alert?: boolean;
}
export interface QueueStats {
  total: number;
  by_source: Record<string, number>;
}
export interface TeamRow {
  user_id: number;
  nickname: string;
  status: string;
  active_sessions: number;
}

export const getSkills = async (): Promise<string[]> => (await api.get<{ skills?: string[] }>('/agent/skills')).skills ?? [];
export const saveSkills = (skills: string[]) => api.post<unknown>('/agent/skills', { skills });
export const myDeals = async (): Promise<{ items: MyDeal[]; stats: DealStats }> => {
  const r = await api.get<{ items?: MyDeal[]; stats?: DealStats }>('/deals/mine');
  return { items: r.items ?? [], stats: r.stats ?? { total: 0, expiring: 0, expired: 0 } };
};
export const followDeal = (id: number, content: string) => api.post<unknown>(`/deals/${id}/follow`, { content });
export const renewDeal = (id: number, expireAt: string, amount: number) =>
  api.post<unknown>(`/deals/${id}/renew`, { expire_at: expireAt, amount, note: '' });
export const queueStats = async (): Promise<QueueStats | null> => (await api.get<{ stats?: QueueStats }>('/agent/queue')).stats ?? null;
export const serviceLevel = () => api.get<ServiceLevel>('/agent/service-level');
export const teamStatus = async (): Promise<TeamRow[]> => {
  const r = await api.get<TeamRow[] | { items?: TeamRow[] }>('/agent/team-status');
  return Array.isArray(r) ? r : (r.items ?? []);
};
