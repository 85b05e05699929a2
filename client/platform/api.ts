// Calls of the platform pages: tenants, the reseller workbench and withdrawal review, the site's texts.
import { api } from '../core/api';

export type TenantStatus = 'enabled' | 'disabled' | 'pending' | string;

export interface Tenant {
  id: number;
  name: string;
  plan: string;
  max_agents: number;
  max_channels: number;
  status: TenantStatus;
  expire_at: string;
  contact_name: string;
  contact_phone: string;
  remark: string;
  session_count: number;
  is_channel: boolean;
  pay_settings_visible: boolean;
}

export interface PlanBrief {
  code: string;
  name: string;
  active?: boolean;
  max_agents?: number;
  max_channels?: number;
  max_sessions?: number;
  price_monthly?: number;
  price_yearly?: number;
  price_lifetime?: number;
}

export interface NewTenant {
  name: string;
  plan: string;
  contact_name: string;
  contact_phone: string;
  expire_at: string | null;
  remark: string;
  admin_username: string;
  admin_password: string;
  is_channel: boolean;
  pay_settings_visible: boolean;
}

export type TenantEdit = Omit<NewTenant, 'plan' | 'admin_username' | 'admin_password'>;

export interface TenantAdmin {
  id: number;
  username: string;
  nickname: string;
  enabled: number;
}

export interface Impersonation {
  token: string;
  role: string;
  nickname: string;
  user_id: number;
  company_status: string;
}

const base = '/saas/companies';

export const listTenants = () => api.get<{ items: Tenant[] }>(base).then((r) => r.items);
export const listPlans = () =>
  api.get<{ items: PlanBrief[] }>('/plans', { params: { include_inactive: 'true' } }).then((r) => r.items);
export const createTenant = (t: NewTenant) =>
  api.post<{ id: number; admin_username: string; admin_password?: string }>(base, t);
export const updateTenant = (id: number, t: TenantEdit) => api.put(`${base}/${id}`, t);
export const toggleTenant = (id: number) => api.post<{ status: string }>(`${base}/${id}/toggle`);
export const approveTenant = (id: number) => api.post<{ message?: string }>(`${base}/${id}/approve`);
export const grantPlan = (id: number, body: { plan_code: string; months: number; lifetime: boolean }) =>
  api.post<{ message?: string }>(`${base}/${id}/grant-plan`, body);
export const listTenantAdmins = (id: number) =>
  api.get<{ items: TenantAdmin[] }>(`${base}/${id}/admins`).then((r) => r.items);
export const resetTenantPassword = (id: number, username: string, password: string) =>
  api.post<{ username: string; password?: string }>(`${base}/${id}/reset-password`, { username, password });
export const impersonateTenant = (id: number) => api.post<Impersonation>(`${base}/${id}/impersonate`);

// --- reseller program (amounts in fen, rates per mille)
export interface ResellerSummary {
  total_commission: number;
  withdrawable: number;
  withdrawn_occupy: number;
  tenant_count: number;
  discount_rate: number;
  commission_rate: number;
}

export interface SubTenant {
  id: number;
  name: string;
  plan: string;
  status: string;
  contact_name: string;
  contact_phone: string;
  expire_at: string;
  created_at: string;
}

export interface Earning {
  id: number;
  order_no: string;
  plan_code: string;
  sub_company_name: string | null;
  sub_company_id: number;
  original_amount: number;
  paid_amount: number;
  discount_amount: number;
  commission: number;
  created_at: string;
}

export interface Withdrawal {
  id: number;
  channel_company_name: string | null;
  channel_company_id: number;
  amount: number;
  status: string;
  account: string;
  note: string;
  created_at: string;
  handled_at: string | null;
}

export const resellerSummary = () => api.get<ResellerSummary>('/channel-agent/summary');
export const subTenants = () => api.get<{ items: SubTenant[] }>('/channel-agent/sub-tenants').then((r) => r.items);
export const earnings = () => api.get<{ items: Earning[] }>('/channel-agent/earnings').then((r) => r.items);
export const withdrawals = () => api.get<{ items: Withdrawal[] }>('/channel-agent/withdrawals').then((r) => r.items);
export const requestWithdrawal = (amount: number, account: string) =>
  api.post('/channel-agent/withdraw', { amount, account });
export const saveResellerSettings = (discount_rate: number, commission_rate: number) =>
  api.put('/channel-agent/settings', { discount_rate, commission_rate });
export const allWithdrawals = () =>
  api.get<{ items: Withdrawal[] }>('/channel-agent/admin/withdrawals').then((r) => r.items);
export const reviewWithdrawal = (id: number, action: 'approve' | 'paid' | 'reject', note: string) =>
  api.post(`/channel-agent/admin/withdrawals/${id}/review`, { action, note });

// --- site content
export type SiteFieldType = 'text' | 'textarea' | 'list' | 'faq';
export interface SiteField {
  key: string;
  label: string;
  type: SiteFieldType;
}
export interface SiteCard {
  icon: string;
  title: string;
  desc: string;
}
export interface SiteQuestion {
  q: string;
  a: string;
}
export type SiteValue = string | SiteCard[] | SiteQuestion[];
export interface SitePage {
  page_key: string;
  lang: string;
  title: string;
  customized: boolean;
  fields: SiteField[];
  content: Record<string, SiteValue>;
}

const enc = encodeURIComponent;
export const listSitePages = () => api.get<{ items: SitePage[] }>('/admin/site-pages').then((r) => r.items);
export const saveSitePage = (key: string, title: string, content: Record<string, SiteValue>) =>
  api.put<{ customized: boolean }>(`/admin/site-pages/${enc(key)}`, { title, content });
export const resetSitePage = (key: string) => api.post(`/admin/site-pages/${enc(key)}/reset`);
/** The saved texts of a public site page (no sign-in): values that replace its built-in texts, by data-cms key. */
export const publicSiteTexts = (key: string) =>
  api.get<{ content: Record<string, SiteValue> }>(`/site/pages/${enc(key)}`).then((r) => r.content);
