// Calls of the customer-relations pages: customers (center and workbench panel), tickets and deals.
import { api, EXPORT_TIMEOUT_MS, UPLOAD_TIMEOUT_MS } from '../core/api';

const enc = encodeURIComponent;

export type Lifecycle = 'new' | 'repeated' | 'member' | 'lost' | string;

export interface CustomerRow {
  customer_id: number;
  name: string;
  phone: string;
  email: string;
  lifecycle: Lifecycle;
  total_sessions: number;
  last_seen_at: string;
}

export interface Identity {
  identity_id: number;
  kind: string;
  source: string;
  channel_id?: number | null;
  user_ref: string;
}

export interface CustomerSession {
  session_id: string;
  created_at: string;
  source: string;
  status: string;
  summary: string;
}

export interface CustomerDetail extends CustomerRow {
  tags: string[];
  first_seen_at: string;
  identities: Identity[];
  recent_sessions: CustomerSession[];
}

export interface CustomerStats {
  total: number;
  with_phone: number;
  repeated: number;
  merged: number;
  new_7d: number;
  sources: Record<string, number>;
}

export interface TicketBrief {
  id: number;
  title: string;
  priority: string;
  status: string;
  created_at: string;
}

export interface CustomerProfile {
  unified?: {
    customer_id?: number;
    channels?: { source: string }[];
    total_sessions?: number;
    merged?: boolean;
    tags?: string[];
    lifecycle?: Lifecycle;
  };
  history_sessions?: { session_id: string; summary: string; status: string; created_at: string }[];
  tickets?: TicketBrief[];
}

export interface Handover {
  summary?: string;
  prev_agent_name?: string;
}

export interface Ticket {
  id: number;
  title: string;
  content: string;
  customer_name: string;
  customer_phone: string;
  priority: string;
  status: string;
  session_id: string;
  assignee_name: string;
  sla_due_at: string;
  sla_overdue: boolean;
  created_at: string;
  logs?: { id: number; action: string; operator_name: string; created_at: string; note: string }[];
}

export interface TicketForm {
  title: string;
  content: string;
  customer_name: string;
  customer_phone: string;
  priority: string;
  session_id: string;
}

export interface Deal {
  id: number;
  customer_name: string;
  category: string;
  phone: string;
  address: string;
  source: string;
  intent_at: string;
  deal_at: string;
  expire_at: string;
  days_left: number | null;
  intent_content: string;
  deal_content: string;
  contract_amount: number;
  renew_amount: number;
  attachments: string[];
  owner_id: number;
  owner_name: string;
  owner_mobile: string;
  follow_records: { by: string; at: string; content: string }[];
}

export type DealForm = Pick<
  Deal,
  | 'category'
  | 'customer_name'
  | 'phone'
  | 'address'
  | 'intent_at'
  | 'deal_at'
  | 'expire_at'
  | 'intent_content'
  | 'deal_content'
  | 'contract_amount'
  | 'renew_amount'
  | 'attachments'
  | 'owner_id'
  | 'source'
>;

export interface DealFilters {
  kw: string;
  expiring: '' | 'expiring' | 'expired';
  owner_id: number;
  category: string;
  source: string;
  sort: '' | 'expire_asc' | 'expire_desc' | 'amount_desc';
}

export interface DealStats {
  total: number;
  expiring: number;
  expired: number;
  contract_amount: number;
  renew_amount: number;
}

export interface DealSettings {
  sms_enabled: boolean;
  window_days: number;
  interval_days: number;
  sms_template_ready: boolean;
}

export interface RemindRun {
  scanned: number;
  webhook: number;
  notice: number;
  sms: number;
  skipped: number;
}

export interface ImportResult {
  created: number;
  updated: number;
  dry_run: boolean;
  errors: string[];
}

/** The row dialog of the deals page that is open. */
export type DealDialog = { kind: 'follow' | 'renew' | 'reminds'; deal: Deal } | { kind: 'batch'; ids: number[] } | null;

export interface AgentChoice {
  id: number;
  nickname: string;
  username: string;
  mobile?: string | null;
}

export const customerApi = {
  async search(q: string): Promise<CustomerRow[]> {
    const data = await api.get<{ items?: CustomerRow[] }>('/agent/customers/search', { params: { q } });
    return data?.items ?? [];
  },
  stats: () => api.get<CustomerStats>('/agent/customers/stats'),
  detail: (id: number) => api.get<CustomerDetail>(`/agent/customers/${id}`),
  setLifecycle: (id: number, lifecycle: string) =>
    api.post<{ lifecycle?: string }>(`/agent/customers/${id}/lifecycle`, { lifecycle }),
  tag: (id: number, tag: string, remove = false) =>
    api.post<{ tags?: string[] }>(`/agent/customers/${id}/tag`, remove ? { tag, remove: true } : { tag }),
  unlink: (id: number, identity_id: number) => api.post(`/agent/customers/${id}/unlink`, { identity_id }),
  merge: (target_id: number, source_ids: number[]) =>
    api.post<{ merged?: number }>('/agent/customers/merge', { target_id, source_ids }),
  profile: (sessionId: string) => api.get<CustomerProfile>(`/agent/sessions/${enc(sessionId)}/customer-profile`),
  handover: (sessionId: string) => api.get<Handover>(`/agent/sessions/${enc(sessionId)}/handover`),
};

export const ticketApi = {
  async list(query: { q?: string; status?: string; priority?: string }): Promise<Ticket[]> {
    const clean = Object.fromEntries(Object.entries(query).filter(([, v]) => v));
    const data = await api.get<{ items?: Ticket[] }>('/tickets', { params: clean });
    return data?.items ?? [];
  },
  detail: (id: number) => api.get<Ticket>(`/tickets/${id}`),
  create: (form: TicketForm) => api.post<{ id: number }>('/tickets', form),
  move: (id: number, status: string, note: string) => api.put(`/tickets/${id}`, { status, note }),
};

/** An in-app notice of the signed-in user: a deal about to expire, a ticket past its deadline. */
export interface Notice {
  id: number;
  kind: 'deal_expiring' | 'ticket_overdue' | string;
  ref_id: number;
  text: string;
  read_at: string | null;
  created_at: string;
}

export const noticeApi = {
  list: () => api.get<{ items?: Notice[]; unread?: number }>('/agent/notices'),
  read: (id: number) => api.post<{ unread?: number }>(`/agent/notices/${id}/read`),
  readAll: () => api.post<{ read?: number }>('/agent/notices/read'),
};

export const dealApi = {
  one: (id: number) => api.get<Deal>(`/deals/${id}`),
  list: (filters: DealFilters, page: number, size = 20) =>
    api.get<{ items: Deal[]; total: number }>('/deals', { params: { ...filters, page, size } }),
  stats: () => api.get<DealStats>('/deals/stats'),
  settings: () => api.get<DealSettings>('/deals/settings'),
  saveSms: (sms_enabled: boolean) => api.put('/deals/settings', { sms_enabled }),
  runReminders: () => api.post<RemindRun>('/deals/remind/run'),
  async agents(): Promise<AgentChoice[]> {
    const data = await api.get<{ agents?: AgentChoice[] }>('/admin/agents');
    return data?.agents ?? [];
  },
  create: (form: DealForm) => api.post('/deals', form),
  update: (id: number, form: DealForm) => api.put(`/deals/${id}`, form),
  remove: (id: number) => api.delete(`/deals/${id}`),
  async upload(file: File): Promise<string> {
    const body = new FormData();
    body.append('file', file);
    const data = await api.post<{ url: string }>('/upload', body, { params: { folder: 'deal' }, timeout: UPLOAD_TIMEOUT_MS });
    return data.url;
  },
  follow: (id: number, content: string) =>
    api.post<{ items: Deal['follow_records'] }>(`/deals/${id}/follow`, { content }),
  renew: (id: number, expire_at: string, amount: number, note: string) =>
    api.post(`/deals/${id}/renew`, { expire_at, amount, note }),
  async reminds(id: number): Promise<{ channel: string; days_left: number; created_at: string }[]> {
    const data = await api.get<{ items?: { channel: string; days_left: number; created_at: string }[] }>(
      `/deals/${id}/reminds`,
    );
    return data?.items ?? [];
  },
  batch: (body: { ids: number[]; owner_id?: number; category?: string; source?: string; expire_at?: string }) =>
    api.post('/deals/batch', body),
  batchDelete: (ids: number[]) => api.post('/deals/batch-delete', { ids }),
  importFile(file: File, dryRun: boolean): Promise<ImportResult> {
    const body = new FormData();
    body.append('file', file);
    body.append('dry_run', dryRun ? 'true' : 'false');
    return api.post<ImportResult>('/deals/import/file', body, { timeout: UPLOAD_TIMEOUT_MS });
  },
  importText: (csv: string, dryRun: boolean) => api.post<ImportResult>('/deals/import', { csv, dry_run: dryRun }),
  template: () => api.get<Blob>('/deals/template.csv', { raw: true, timeout: EXPORT_TIMEOUT_MS }),
  exportFile: (kind: 'xlsx' | 'csv', filters: Partial<DealFilters>, ids: number[]) =>
    api.get<Blob>(`/deals/export.${kind}`, {
      params: { ...filters, ids: ids.length ? ids.join(',') : undefined },
      raw: true,
      timeout: EXPORT_TIMEOUT_MS,
    }),
};
