// Calls of the channel list and the channel editor.
import { api } from '../core/api';

export type ChannelKind =
  | 'web' | 'wechat_mp' | 'miniapp' | 'miniapp_douyin' | 'miniapp_alipay' | 'wecom' | 'douyin'
  | 'whatsapp' | 'facebook' | 'line' | 'email' | 'ecommerce' | 'api';

export type WidgetOverrides = Record<string, string | number | boolean>;

export interface ChannelExtra {
  imap_host: string;
  smtp_host: string;
  imap_port: number | string;
  smtp_port: number | string;
  alipay_private_key: string;
  ssl: boolean;
}

export interface Channel {
  id: number;
  name: string;
  channel_type: string;
  app_id: string;
  token: string;
  callback_url: string;
  status: boolean;
  bind_type: string;
  kb_categories: string[];
  bot_ids: number[];
  flow_ids: number[];
  group_ids: number[];
  shop_ids: number[];
  extra: Partial<ChannelExtra>;
  widget_config: WidgetOverrides;
  has_app_secret?: boolean;
  has_aes_key?: boolean;
}

export interface ChannelForm {
  name: string;
  channel_type: ChannelKind;
  app_id: string;
  app_secret: string;
  aes_key: string;
  extra: ChannelExtra;
  kb_categories: string[];
  bot_ids: number[];
  flow_ids: number[];
  group_ids: number[];
  shop_ids: number[];
}

export interface SaveBody extends ChannelForm {
  bot_id: number;
  flow_id: number;
  widget_config: WidgetOverrides;
}

export interface NamedItem {
  id: number;
  name: string;
}
export interface Bot extends NamedItem {
  is_default?: boolean;
}
export interface Flow extends NamedItem {
  status?: string;
}
export interface Group extends NamedItem {
  description?: string;
  active?: boolean;
}
export interface Category extends NamedItem {
  count?: number;
}
export interface Shop {
  id: number;
  shop_name: string;
  channel_id?: number | null;
}
export interface VerifyFile {
  id: number;
  filename: string;
  url: string;
}

export const listChannels = () => api.get<{ items: Channel[] }>('/channels');
export const createChannel = (body: SaveBody) => api.post<{ id: number }>('/channels', body);
export const updateChannel = (id: number, body: SaveBody) => api.put<unknown>(`/channels/${id}`, body);
export const toggleChannel = (id: number) => api.post<unknown>(`/channels/${id}/toggle`);
export const deleteChannel = (id: number) => api.delete<unknown>(`/channels/${id}`);
export const webEmbed = () => api.get<{ company_id?: number; public_url?: string }>('/channels/web/embed');
export const bindStatus = () => api.get<{ configured?: boolean }>('/channels/wechat/bind-status');
export const bindUrl = (authType: number) =>
  api.post<{ url: string }>('/channels/wechat/bind-url', { auth_type: authType, redirect: '/admin/channels' });

export const listBots = () => api.get<Bot[]>('/bots');
export const listFlows = async (): Promise<Flow[]> =>
  ((await api.get<{ items?: Flow[] }>('/flows')).items ?? []).filter((f) => f.status === 'published');
export const listGroups = async (): Promise<Group[]> =>
  ((await api.get<{ items?: Group[] }>('/groups')).items ?? []).filter((g) => g.active !== false);
export const listShops = async (): Promise<Shop[]> => (await api.get<{ shops?: Shop[] }>('/platform-shops')).shops ?? [];
export const listCategories = async (): Promise<Category[]> =>
  (await api.get<{ items?: Category[] }>('/admin/knowledge/categories')).items ?? [];

export const listVerifyFiles = async (id: number): Promise<VerifyFile[]> =>
  (await api.get<{ items?: VerifyFile[] }>(`/channels/${id}/verify-files`)).items ?? [];
export const addVerifyFile = (id: number, filename: string, content: string) =>
  api.post<unknown>(`/channels/${id}/verify-files`, { filename, content });
export const deleteVerifyFile = (id: number, fileId: number) =>
  api.delete<unknown>(`/channels/${id}/verify-files/${fileId}`);
