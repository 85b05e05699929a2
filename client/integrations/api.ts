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
