// Calls of the integration pages: open platform, webhooks, SMS account and voice calls.
import { api, EXPORT_TIMEOUT_MS } from '../core/api';

export interface OpenApp {
  id: number;
  name: string;
  app_id: string;
  active: boolean;
  qps_limit: number;
  day_limit: number;
  day_count: number;
  sandbox_app_id: string;
  sandbox_active: boolean;
  sandbox_day_count: number;
  created_at: string;
}

export interface AppForm {
  name: string;
  qps_limit: number;
  day_limit: number;
}

export interface DocParam {
  name: string;
  in: 'path' | 'query' | 'body' | string;
  type: string;
  required: boolean;
  sample: string;
  desc: string;
}

export interface DocItem {
  key: string;
  method: string;
  path: string;
  desc: string;
  sandbox_note: string;
  params: DocParam[];
  body?: Record<string, unknown>;
  response: unknown;
  notes: string[];
}

export interface ApiDocs {
  version: string;
  total: number;
  updated_at: string;
  groups: { name: string; items: DocItem[] }[];
  auth: { desc: string; headers: { name: string; desc: string }[]; tips: string[] };
  envs: { key: string; name: string; badge: string; desc: string }[];
  errors: { status: number; desc: string }[];
}

export interface ConsoleResult {
  ok: boolean;
  status: number;
  elapsed_ms: number;
  sandbox: boolean;
  body: unknown;
}

export interface Webhook {
  id: number;
  name: string;
  url: string;
  secret: string;
  has_secret?: boolean;
  events: string[];
  headers: Record<string, string>;
  retry_max: number;
  timeout_sec: number;
  description: string;
  active: boolean;
  fail_count: number;
  disabled_reason: string;
  last_error: string;
  last_status: number;
}

export type WebhookForm = Pick<Webhook, 'name' | 'url' | 'secret' | 'events' | 'headers' | 'retry_max' | 'timeout_sec' | 'description'>;

export interface Delivery {
  id: number;
  delivery_id?: string;
  created_at: string;
  webhook_name: string;
  event: string;
  status_code?: number;
  duration_ms: number;
  attempts: number;
  error: string;
  response: string;
}

export interface DeliveryStats {
  webhooks: number;
  total: number;
  success: number;
  failed: number;
  success_rate: number;
}

export interface EventOption {
  code: string;
  label: string;
}

export const openApi = {
  list: () => api.get<{ items: OpenApp[] }>('/openapi/apps').then((r) => r.items ?? []),
  create: (f: AppForm) => api.post<{ id: number; app_id: string; secret: string }>('/openapi/apps', f),
  update: (id: number, f: AppForm) => api.put(`/openapi/apps/${id}`, f),
  resetSecret: (id: number) => api.post<{ app_id: string; secret: string }>(`/openapi/apps/${id}/reset-secret`),
  newSandbox: (id: number) => api.post<{ sandbox_app_id: string; secret: string }>(`/openapi/apps/${id}/sandbox`),
  toggleSandbox: (id: number) => api.post(`/openapi/apps/${id}/sandbox/toggle`),
  toggle: (id: number) => api.post(`/openapi/apps/${id}/toggle`),
  remove: (id: number) => api.delete(`/openapi/apps/${id}`),
  exportSpec: () => api.get<unknown>('/openapi/export', { timeout: EXPORT_TIMEOUT_MS }),
  docs: () => api.get<ApiDocs>('/openapi/docs'),
  console: (body: {
    app_id: number;
    sandbox: boolean;
    path: string;
    method: string;
    params: Record<string, string>;
    body: unknown;
  }) => api.post<ConsoleResult>('/openapi/console', body),
};

export const webhookApi = {
  events: () => api.get<{ items: EventOption[] }>('/webhooks/events').then((r) => r.items ?? []),
  list: () => api.get<{ items: Webhook[] }>('/webhooks').then((r) => r.items ?? []),
  create: (f: WebhookForm) => api.post('/webhooks', f),
  update: (id: number, f: WebhookForm) => api.put(`/webhooks/${id}`, f),
  remove: (id: number) => api.delete(`/webhooks/${id}`),
  enable: (id: number) => api.post(`/webhooks/${id}/enable`),
  test: (id: number) => api.post<Delivery>(`/webhooks/${id}/test`),
  logs: (filters: { status?: string; event?: string; webhook_id?: number | '' }) =>
    api
      .get<{ items: Delivery[] }>('/webhooks/logs', {
        params: {
          status: filters.status || undefined,
          event: filters.event || undefined,
          webhook_id: filters.webhook_id || undefined,
        },
      })
      .then((r) => r.items ?? []),
  retry: (id: number) => api.post<Delivery>(`/webhooks/logs/${id}/retry`),
  stats: () => api.get<{ summary: DeliveryStats }>('/webhooks/stats').then((r) => r.summary),
};

export interface SmsConfig {
  configured: boolean;
  api_key: string;
  has_secret: boolean;
  base_url: string;
  template_code: string;
  default_base_url?: string;
}

export interface SmsTemplate {
  code: string;
  name: string;
  type: string;
  content: string;
  variableList: unknown;
}

export interface SmsOverview {
  balance: { balance?: number; availableCount?: number; dailyQuota?: number; lastSendAt?: string | null };
  templates: SmsTemplate[];
  notify_template_code: string;
}

export const smsApi = {
  config: () => api.get<SmsConfig>('/admin/sms/config'),
  saveConfig: (f: { api_key: string; api_secret: string; base_url: string; template_code: string }) =>
    api.put<{ configured: boolean }>('/admin/sms/config', f),
  templates: () => api.get<SmsOverview>('/admin/sms/templates'),
  saveNotify: (code: string) => api.put<{ notify_template_code: string }>('/admin/sms/templates', { notify_template_code: code }),
};

export interface VoiceSegment {
  role: 'customer' | 'agent' | 'system' | string;
  text: string;
}

export interface VoiceCall {
  id: number;
  phone: string;
  channel: string;
  agent_id: number | null;
  duration_sec: number;
  started_at: string;
  status: string;
  state: string;
  segments: VoiceSegment[];
  quality_score: number | null;
  tags: string[];
  summary: string;
  quality_note: string;
}

export interface VoiceStats {
  total: number;
  inbound: number;
  outbound: number;
  bridge_agent: number;
  avg_duration_sec: number;
}

export interface AgentOption {
  id: number;
  nickname: string;
  username: string;
}

export interface VoiceFilters {
  status: string;
  date_from: string;
  date_to: string;
  q: string;
}

const setOnly = (f: Record<string, string>) => Object.fromEntries(Object.entries(f).map(([k, v]) => [k, v || undefined]));

export const voiceApi = {
  list: (f: VoiceFilters) => api.get<{ items: VoiceCall[] }>('/voice/calls', { params: setOnly({ ...f }) }).then((r) => r.items ?? []),
  get: (id: number) => api.get<VoiceCall>(`/voice/calls/${id}`),
  create: (body: { phone: string; channel: string; agent_id: number | null }) => api.post('/voice/calls', body),
  transcribe: (id: number, role: string, text: string) => api.post(`/voice/calls/${id}/transcribe`, { role, text }),
  accept: (id: number) => api.post(`/voice/calls/${id}/accept`, { agent_phone: '' }),
  finish: (id: number) => api.post(`/voice/calls/${id}/finish`),
  reanalyze: (id: number) => api.post(`/voice/calls/${id}/reanalyze`),
  mockCall: (phone: string, text: string) => api.post<{ call: VoiceCall; tip?: string }>('/voice/mock/call', { phone, text }),
  mockSpeak: (callId: number, text: string) => api.post<{ call: VoiceCall }>('/voice/mock/speak', { call_id: callId, text }),
  gateway: () => api.get<{ provider: string }>('/voice/gateway').then((r) => r.provider),
  agents: () => api.get<{ agents: AgentOption[] }>('/admin/agents').then((r) => r.agents ?? []),
  stats: (from: string, to: string) => api.get<VoiceStats>('/analytics/voice', { params: setOnly({ date_from: from, date_to: to }) }),
  exportCsv: (from: string, to: string) =>
    api.get<Blob>('/analytics/voice/export', { params: setOnly({ date_from: from, date_to: to }), raw: true, timeout: EXPORT_TIMEOUT_MS }),
};
