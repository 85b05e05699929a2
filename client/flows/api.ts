// Calls of the flow designer: flows, debug runs, run records with approvals, timed triggers, channels.
import { api } from '../core/api';

export interface FlowNode {
  id: string;
  type: string;
  name: string;
  x: number;
  y: number;
  config: Record<string, unknown>;
}

export interface FlowEdge {
  id: string;
  source: string;
  target: string;
  label: string;
}

export interface Flow {
  id: number;
  name: string;
  status: string;
  nodes: FlowNode[];
  edges: FlowEdge[];
}

export interface FlowBody {
  name: string;
  description: string;
  nodes: FlowNode[];
  edges: FlowEdge[];
}

export interface DebugStep {
  type: string;
  label?: string;
  hit?: string;
  status?: number;
  error?: string;
  action?: string;
  note?: string;
}

export interface DebugResult {
  steps?: DebugStep[];
  reply?: string;
  msg?: string;
}

export interface FlowRun {
  id: number;
  trigger_text: string;
  status: string;
  created_at: string;
  session_id: string;
  /** Runs of a timed trigger: "sent", "failed" or empty when nothing was pushed. */
  push?: string;
  push_error?: string;
}

export interface FlowSchedule {
  id: number;
  name: string;
  cron: string;
  trigger_text: string;
  channel_type: string;
  channel_id: number;
  user_ref: string;
  enabled: boolean;
  last_run_at?: string;
}

export type ScheduleForm = Omit<FlowSchedule, 'id' | 'enabled' | 'last_run_at'> & { enabled?: boolean };

export interface ScheduleTestResult {
  ok: boolean;
  status: string;
  push: string;
  reply: string;
  msg: string;
}

export interface Channel {
  id: number;
  name: string;
  channel_type: string;
}

export const listFlows = () => api.get<{ items: Flow[] }>('/flows');
export const createFlow = (body: FlowBody) => api.post<{ id: number }>('/flows', body);
export const updateFlow = (id: number, body: FlowBody) => api.put<{ id: number }>(`/flows/${id}`, body);
export const publishFlow = (id: number) => api.post<unknown>(`/flows/${id}/publish`);
export const debugFlow = (id: number, text: string) => api.post<DebugResult>(`/flows/${id}/debug`, { text });
export const listRuns = (id: number) => api.get<{ items: FlowRun[] }>(`/flows/${id}/runs`);
export const decideRun = (runId: number, approved: boolean) =>
  api.post<{ reply?: string }>(`/flows/runs/${runId}/approve`, { approved, note: '' });
export const listSchedules = (id: number) => api.get<{ items: FlowSchedule[] }>(`/flows/${id}/schedules`);
export const listChannels = () => api.get<{ items: Channel[] }>('/channels');
export const createSchedule = (id: number, body: ScheduleForm) => api.post<unknown>(`/flows/${id}/schedules`, body);
export const updateSchedule = (scheduleId: number, body: ScheduleForm) =>
  api.put<unknown>(`/flows/schedules/${scheduleId}`, body);
export const deleteSchedule = (scheduleId: number) => api.delete<unknown>(`/flows/schedules/${scheduleId}`);
export const testSchedule = (scheduleId: number) => api.post<ScheduleTestResult>(`/flows/schedules/${scheduleId}/test`);
