// Calls of the analytics pages: the dashboard's overview (tenant or platform) and the pending knowledge
// suggestions it lists.
import { api } from '../core/api';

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
