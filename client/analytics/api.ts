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

// --- audit trail and hand-over records

export interface AuditRecord {
  id: number;
  created_at: string;
  username: string;
  role: string;
  module: string;
  action: string;
  detail: string;
  path: string;
  ip: string;
}

export interface TransferRecord {
  id: number;
  created_at: string;
  session_id: string;
  trigger_type: string;
  trigger_type_label: string;
  trigger_detail: string;
  context_summary: string;
}

export interface AuditQuery {
  username: string;
  module: string;
  action: string;
}

export interface TransferQuery {
  session_id: string;
  trigger_type: string;
  start: string;
  end: string;
}

export const AUDIT_PAGE_SIZE = 50;

export function listAudit(q: AuditQuery, page: number): Promise<Paged<AuditRecord>> {
  return api.get('/audit/logs', { params: { ...q, page } });
}

export function exportAudit(q: AuditQuery): Promise<Blob> {
  return api.get('/audit/export', { params: { ...q }, raw: true, timeout: EXPORT_TIMEOUT_MS });
}

export function listTransfers(q: TransferQuery, page: number): Promise<Paged<TransferRecord>> {
  return api.get('/audit/transfer-logs', { params: { ...q, page } });
}

export function exportTransfers(q: TransferQuery): Promise<Blob> {
  return api.get('/audit/transfer-export', { params: { ...q }, raw: true, timeout: EXPORT_TIMEOUT_MS });
}

// --- BI report

export interface BiSummary {
  total_sessions?: number;
  total_messages?: number;
  ai_rate?: number;
  transfer_rate?: number;
  avg_rating?: number;
  rating_rate?: number;
  rated_count?: number;
  miss_count?: number;
  ticket_count?: number;
  flow_runs?: number;
  agent_active?: number;
}

export interface CompareItem {
  key: string;
  first?: boolean;
  gone?: boolean;
  delta?: number;
  pp?: boolean;
  delta_pct?: number;
}

export interface BiDay {
  date: string;
  sessions: number;
  messages: number;
  ai_rate: number;
  transfer_rate: number;
}

export interface AgentPerf {
  agent_id: number;
  name: string;
  sessions: number;
  transferred: number;
  first_reply_sec?: number | null;
  avg_resp_sec?: number | null;
  rated: number;
  avg_rating: number;
}

export interface BiData {
  range?: { start: string; end: string };
  summary?: BiSummary;
  compare?: { items?: CompareItem[]; prev_range?: { start: string; end: string }; prev_daily?: number[] };
  daily?: BiDay[];
  heatmap?: { weeks: string[]; hours: string[]; matrix: number[][] };
  forecast?: { dates: string[]; values: number[]; direction: string; mae: number };
  sources?: NamedValue[];
  transfer_dist?: NamedValue[];
  sender_dist?: NamedValue[];
  flow_status?: NamedValue[];
  ticket_status?: NamedValue[];
  ticket_priority?: NamedValue[];
  bot_dist?: { name: string; sessions: number }[];
  rating_dist?: StarCount[];
  top_misses?: { question: string; count: number }[];
  flow_ranking?: NamedValue[];
  agent_perf?: AgentPerf[];
}

export interface ReportSettings {
  enabled: string;
  frequency: string;
  day: string;
  channel: string;
  wecom_user: string;
  email_to: string;
}

export const BI_ASK_TIMEOUT_MS = 35000;

/** A custom range of dates, or the last `days` days up to today in the tenant's time zone. */
export interface BiRange {
  start?: string;
  end?: string;
  days?: number;
}

export function getBi(range: BiRange): Promise<BiData> {
  return api.get('/analytics/bi', { params: { ...range } });
}

export function askBi(question: string): Promise<{ answer: string; source?: string }> {
  return api.post('/analytics/bi/ask', { question }, { timeout: BI_ASK_TIMEOUT_MS });
}

export function exportBi(range: { start?: string; end?: string }): Promise<Blob> {
  return api.get('/analytics/export', { params: { ...range }, raw: true, timeout: EXPORT_TIMEOUT_MS });
}

export function getReportSettings(): Promise<Partial<ReportSettings>> {
  return api.get('/analytics/bi/report-settings');
}

export function saveReportSettings(settings: ReportSettings): Promise<unknown> {
  return api.put('/analytics/bi/report-settings', settings);
}

export function sendReportNow(): Promise<{ result: string }> {
  return api.post('/analytics/bi/report/send');
}
