// Calls of the analytics pages: the dashboard overview (tenant or platform), the pending knowledge
// suggestions it lists, and the conversation and message logs.
import { EXPORT_TIMEOUT_MS, api } from '../core/api';

export interface OverviewSummary {
  total_sessions?: number;
  ai_rate?: number;
  transfer_rate?: number;
  avg_rating?: number;
  rated_count?: number;
  online_sessions?: number;
  miss_count?: number;
  kb_count?: number;
  companies?: number;
  active_companies?: number;
  total_messages?: number;
}

export interface HourPoint {
  hour: string;
  sessions: number;
}

export interface DayPoint {
  date: string;
  sessions: number;
  /** Percent. */
  ai_rate: number;
}

export interface NamedValue {
  name: string;
  value: number;
}

export interface StarCount {
  star: number;
  count: number;
}

export interface RankedCompany {
  company_id: number;
  name: string;
  plan: string;
  sessions: number;
  ai_rate: number;
  avg_rating: number;
}

/** Every part may be missing; a missing part counts as empty. */
export interface Overview {
  summary?: OverviewSummary;
  hourly?: HourPoint[];
  daily?: DayPoint[];
  sources?: NamedValue[];
  rating_dist?: StarCount[];
  company_ranking?: RankedCompany[];
}

export interface Suggestion {
  id: number;
  question: string;
  frequency: number;
  suggestion: string;
}

export function getOverview(days: number): Promise<Overview> {
  return api.get<Overview>('/analytics/overview', { params: { days } });
}

export function getPlatformOverview(days: number): Promise<Overview> {
  return api.get<Overview>('/analytics/platform', { params: { days } });
}

/** The pending suggestions: the list itself, as the suggestions page reads it. */
export async function listPendingSuggestions(): Promise<Suggestion[]> {
  const answer = await api.get<Suggestion[] | { items?: Suggestion[] }>('/analytics/suggestions', {
    params: { status: 'pending' },
  });
  return Array.isArray(answer) ? answer : (answer.items ?? []);
}

export function applySuggestion(id: number): Promise<unknown> {
  return api.post(`/analytics/suggestions/${id}/apply`);
}

export function ignoreSuggestion(id: number): Promise<unknown> {
  return api.post(`/analytics/suggestions/${id}/ignore`);
}

// --- conversation and message logs

export interface LoggedSession {
  session_id: string;
  created_at: string;
  customer_name: string;
  customer_phone?: string;
  summary?: string;
  status: string;
  source?: string;
  message_count: number;
  last_message?: string;
  last_at?: string | null;
  rating?: number | null;
  rating_note?: string;
}

export interface LoggedMessage {
  id: number;
  created_at: string;
  session_id: string;
  customer_name?: string;
  sender: string;
  media_type: string;
  content: string;
  content_original?: string;
  file_name?: string;
  media_url?: string;
  hit_qa_id?: number | null;
  hit_category?: string | null;
  hit_question?: string | null;
}

export interface SessionDetail {
  session: LoggedSession & {
    agent_name?: string;
    ended_at?: string | null;
    transferred?: boolean;
    tr_enabled?: boolean;
    tr_lang?: string;
    handover_summary?: string;
  };
  messages: LoggedMessage[];
  track?: Record<string, string | null>;
}

export interface SessionQuery {
  keyword: string;
  status: string;
  start: string;
  end: string;
}

export interface MessageQuery {
  session_id: string;
  sender: string;
  media_type: string;
  keyword: string;
  start: string;
  end: string;
}

export interface Paged<T> {
  items: T[];
  total: number;
}

export const LOG_PAGE_SIZE = 20;

export function listSessions(q: SessionQuery, page: number): Promise<Paged<LoggedSession>> {
  return api.get('/admin/sessions', { params: { ...q, page, size: LOG_PAGE_SIZE } });
}

export function getSessionDetail(id: string): Promise<SessionDetail> {
  return api.get(`/admin/sessions/${encodeURIComponent(id)}`);
}

export function listMessages(q: MessageQuery, page: number): Promise<Paged<LoggedMessage>> {
  return api.get('/admin/logs', { params: { ...q, page, size: LOG_PAGE_SIZE } });
}

export function exportSessions(q: SessionQuery): Promise<Blob> {
  return api.get('/admin/sessions/export', { params: { ...q }, raw: true, timeout: EXPORT_TIMEOUT_MS });
}

export function exportMessages(q: MessageQuery): Promise<Blob> {
  return api.get('/admin/logs/export', { params: { ...q }, raw: true, timeout: EXPORT_TIMEOUT_MS });
}

export function getRetentionDays(): Promise<number> {
  return api
    .get<{ log_retention_days?: number | string }>('/admin/settings')
    .then((s) => Number(s.log_retention_days) || 180);
}
