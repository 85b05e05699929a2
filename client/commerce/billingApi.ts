// Calls of the plan, payment, billing, registration, password-recovery and member-center pages.
import { api } from '../core/api';
import type { CheckResult, PayForm, PaySettingsAnswer } from './paymentSettings';

export interface Plan {
  code: string;
  name: string;
  price_monthly: number;
  price_yearly: number;
  price_lifetime: number;
  max_agents: number;
  max_channels: number;
  max_sessions: number;
  kb_limit: number;
  features: string[];
  active: boolean;
}

export interface PlanBody {
  code: string;
  name: string;
  price_monthly: number;
  price_yearly: number;
  max_agents: number;
  max_channels: number;
  max_sessions: number;
  kb_limit: number;
  active: boolean;
  features: string[];
  featuresText: string;
}

export interface PayChannel {
  value: string;
  label: string;
  short: string;
}

export interface SessionPack {
  code: string;
  name: string;
  price: number;
  sessions: number;
}

export interface PaymentOrder {
  order_no: string;
  plan_code?: string;
  plan_name: string;
  months: number;
  lifetime: boolean;
  amount: number;
  channel: string;
  status: string;
  created_at: string;
}

export interface PayParams {
  mode?: string;
  code_url?: string;
  alipay_url?: string;
  gateway_url?: string;
}

export interface UsageFigures {
  agents?: number;
  channels?: number;
  sessions?: number;
  messages?: number;
  kb?: number;
  max_agents?: number;
  max_channels?: number;
  max_sessions?: number;
  session_cap?: number;
  kb_limit?: number;
  session_credit?: number;
  session_credit_left?: number;
}

export interface Summary {
  status?: string;
  plan?: string;
  plan_name?: string;
  expire_at?: string;
  days_left?: number;
  usage?: UsageFigures;
  over?: { sessions?: boolean; agents?: boolean; channels?: boolean; kb?: boolean };
  unread_notices?: number;
  is_channel?: boolean;
  pay_settings_visible?: boolean;
  role?: string;
  nickname?: string;
  username?: string;
  company_name?: string;
}

export interface OrderAnswer {
  paid: boolean;
  order: PaymentOrder;
  pay_params?: PayParams;
  expire_at?: string;
}

export interface OrderBody {
  plan_code: string;
  months: number;
  lifetime?: boolean;
  channel: string;
  client_type: string;
}

export interface Notice {
  id: number;
  kind: string;
  title: string;
  content: string;
  created_at: string;
  read: boolean;
}

export interface Invoice {
  id: number;
  company_name?: string;
  order_no: string;
  title_name: string;
  tax_no: string;
  amount: number;
  status: string;
  created_at: string;
}

export interface InvoiceBody {
  order_no: string;
  title_type: 'company' | 'personal';
  title_name: string;
  tax_no: string;
  remark: string;
}

export interface PlatformUsage {
  total_companies: number;
  total_sessions: number;
  total_messages: number;
  items: { id: number; name: string; plan: string; status: string; sessions: number; messages: number; max_sessions: number; over: boolean }[];
}

export interface RegisterBody {
  company_name: string;
  admin_username: string;
  admin_password: string;
  contact_name: string;
  contact_phone: string;
  plan_code: string;
  channel: string;
  channel_phone: string;
  sms_code: string;
  admin_mobile: string;
  admin_email: string;
  months: number;
  lifetime: boolean;
  client_type: string;
}

export interface RegisterAnswer extends OrderAnswer {
  message?: string;
  order_secret?: string;
}

export interface RegisterOrderState {
  paid: boolean;
  status?: string;
  final?: boolean;
  message?: string;
  expire_at?: string;
}

export interface ResetConfig {
  sms_enabled: boolean;
  email_enabled: boolean;
  expire_minutes: number;
  resend_seconds: number;
}

interface Items<T> {
  items: T[];
}

export const getPlans = (includeInactive = false) =>
  api.get<Items<Plan>>('/plans', includeInactive ? { params: { include_inactive: true } } : undefined).then((r) => r.items ?? []);
export const createPlan = (body: PlanBody) => api.post('/plans', body);
export const updatePlan = (code: string, body: PlanBody) => api.put(`/plans/${encodeURIComponent(code)}`, body);

export const getSummary = () => api.get<Summary>('/billing/usage');
export const getAdminChannels = () => api.get<Items<PayChannel>>('/admin/payments/channels').then((r) => r.items ?? []);
export const getPublicChannels = () => api.get<Items<PayChannel>>('/payments/channels').then((r) => r.items ?? []);
export const getPacks = () => api.get<Items<SessionPack>>('/payments/session-packs').then((r) => r.items ?? []);
export const getOrders = () => api.get<Items<PaymentOrder>>('/payments/orders').then((r) => r.items ?? []);
export const createOrder = (body: OrderBody) => api.post<OrderAnswer>('/payments/orders', body);
export const payOrder = (orderNo: string) =>
  api.post<{ pay_params?: PayParams; order?: PaymentOrder } & PayParams>(`/payments/orders/${encodeURIComponent(orderNo)}/pay`, {});

export const getNotices = () => api.get<Items<Notice>>('/billing/notices').then((r) => r.items ?? []);
export const readNotice = (id: number) => api.post(`/billing/notices/${id}/read`);
export const getInvoices = () => api.get<Items<Invoice>>('/billing/invoices').then((r) => r.items ?? []);
export const requestInvoice = (body: InvoiceBody) => api.post('/billing/invoices', body);
export const getPlatformUsage = () => api.get<PlatformUsage>('/billing/platform');
export const getAllInvoices = () => api.get<Items<Invoice>>('/billing/invoices/all').then((r) => r.items ?? []);
export const setInvoiceStatus = (id: number, status: 'issued' | 'cancelled') => api.put(`/billing/invoices/${id}/status`, { status });

export const register = (body: RegisterBody) => api.post<RegisterAnswer>('/register', body);
export const registerOrderState = (orderNo: string, secret: string) =>
  api.get<RegisterOrderState>(`/register/order/${encodeURIComponent(orderNo)}`, { params: { secret } });

export const getResetConfig = () => api.get<ResetConfig>('/password-reset/config');
export const sendResetCode = (channel: string, account: string) =>
  api.post<{ message?: string; resend_seconds?: number }>('/password-reset/send-code', { channel, account });
export const resetPassword = (channel: string, account: string, code: string, newPassword: string) =>
  api.post('/password-reset/reset', { channel, account, code, new_password: newPassword });

export const getPaySettings = () => api.get<PaySettingsAnswer>('/admin/payments/config');
export const savePaySettings = (form: PayForm) => api.put<{ available?: string[] }>('/admin/payments/config', form);
export const checkPayChannel = (channel: string, form: PayForm) => api.post<CheckResult>('/admin/payments/check', { ...form, channel });
