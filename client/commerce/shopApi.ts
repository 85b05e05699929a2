// Typed calls of the e-commerce pages: shops and platform metadata, the inbound key, the order archive
// and live queries, buyer-message access, and the workbench's order lookup and product cards.
import { api, EXPORT_TIMEOUT_MS, UPLOAD_TIMEOUT_MS } from '../core/api';

export interface CredentialField {
  field: string;
  label: string;
  placeholder: string;
  optional: boolean;
}

export interface PlatformMeta {
  platform: string;
  name: string;
  desc: string;
  fields: CredentialField[];
  shop_extras: CredentialField[];
  inbound: boolean;
  portal: string;
  doc?: string;
  shops?: PlatformShop[];
}

export interface TokenHealth {
  token_state: string;
  token_state_text: string;
  token_expires_at: string;
  last_probe_at: string;
  last_probe_msg: string;
  refreshable: boolean;
  has_refresh_token: boolean;
}

export interface PlatformShop {
  id: number;
  platform: string;
  shop_name: string;
  enabled: boolean;
  configured: boolean;
  filled: Record<string, boolean>;
  channel_id: number | null;
  token?: TokenHealth;
  msg_enabled: boolean;
  msg_last_at: string;
  msg_endpoint: string;
  /** The key in clear only in the answer that generated it; empty otherwise. */
  msg_key: string;
  msg_key_hint: string;
  msg_key_set: boolean;
}

export interface ShopSave {
  platform: string;
  shop_name: string;
  enabled?: boolean;
  fields: Record<string, string>;
}

export interface InboundKey {
  inbound_key: string;
  inbound_key_set: boolean;
  inbound_key_hint: string;
}

export interface OrderItem {
  name: string;
  sku?: string;
  qty: number;
  price: number;
}
export interface Trace {
  time: string;
  desc: string;
}
export interface Logistics {
  company?: string;
  tracking_no?: string;
  traces?: Trace[];
}

export interface Order {
  id?: number;
  platform: string;
  shop_id?: number;
  shop_name?: string;
  source?: string;
  order_no: string;
  customer_name?: string;
  customer_phone?: string;
  total_amount: number;
  status: string;
  status_text?: string;
  order_time?: string;
  created_at?: string;
  last_sync_at?: string;
  items?: OrderItem[];
  logistics?: Logistics;
}

export interface Refund {
  status: string;
  reason?: string;
  refund_fee: number;
  created_at?: string;
}

export interface ArchiveQuery {
  platforms: string[];
  status: string;
  keyword: string;
  start_date: string;
  end_date: string;
  page: number;
  page_size: number;
}

export interface ArchiveStats {
  total_orders: number;
  total_amount: number;
  avg_amount: number;
  by_platform: Record<string, number>;
}

export interface SyncAnswer {
  total_added?: number;
  added?: number;
  total_updated?: number;
  updated?: number;
  failed?: number;
}

export interface OrderEvent {
  id: number;
  level: string;
  event: string;
  message: string;
  platform: string;
  source: string;
  order_no: string;
  created_at: string;
  detail: Record<string, unknown>;
}

export interface LivePlatform {
  platform: string;
  name?: string;
  configured: boolean;
  shops: { id: number; shop_name: string; enabled: boolean }[];
}

export interface LiveQuery {
  status: string;
  keyword: string;
  start_date: string;
  end_date: string;
  shop_id?: number;
  limit: number;
}

export interface ProductCard {
  title?: string;
  subtitle?: string;
  cover_url?: string;
  price_fen?: number | null;
  unit?: string;
  tags?: string[];
  action?: { label?: string; url?: string } | null;
  remark?: string;
}

export interface Product {
  id: number;
  name: string;
  sku?: string;
  type: string;
  card: ProductCard;
  /** The channels it shows on; empty: every channel. */
  channel_ids?: number[];
  enabled?: boolean;
  created_at?: string;
}

/** What a product save sends (the service checks it again). */
export interface ProductSave {
  name: string;
  sku: string;
  type: string;
  card: {
    title: string;
    subtitle: string;
    cover_url: string;
    price_fen: number | null;
    unit: string;
    tags: string[];
    action: { label: string; url: string };
  };
  channel_ids: number[];
  enabled: boolean;
}

export interface ProductImportResult {
  created: number;
  updated: number;
  dry_run: boolean;
  /** One line per refused row ("第 3 行：…") and per ignored column. */
  errors: string[];
}

// ---- shops ----
export const shopMeta = async (): Promise<PlatformMeta[]> =>
  (await api.get<{ platforms?: PlatformMeta[] }>('/platform-shops/meta')).platforms ?? [];
export const listShops = async (): Promise<PlatformShop[]> =>
  (await api.get<{ shops?: PlatformShop[] }>('/platform-shops')).shops ?? [];
export const createShop = (body: ShopSave) => api.post<{ msg?: string }>('/platform-shops', body);
export const updateShop = (id: number, body: ShopSave) => api.put<{ msg?: string }>(`/platform-shops/${id}`, body);
export const deleteShop = (id: number) => api.delete<unknown>(`/platform-shops/${id}`);
export const testShop = (id: number) =>
  api.post<{ ok: boolean; message: string; msg?: string }>(`/platform-shops/${id}/test`);
export const refreshShop = (id: number) =>
  api.post<{ new_expire?: string; msg?: string }>(`/platform-shops/${id}/refresh`);
export const toggleShopMsg = async (id: number, enabled: boolean): Promise<PlatformShop> =>
  (await api.post<{ shop: PlatformShop }>(`/platform-shops/${id}/msg-toggle`, { enabled })).shop;
export const resetShopKey = async (id: number): Promise<PlatformShop> =>
  (await api.post<{ shop: PlatformShop }>(`/platform-shops/${id}/msg-key`)).shop;
export const getInboundKey = () => api.get<InboundKey>('/platform-shops/inbound-key');
export const resetInboundKey = () => api.post<InboundKey>('/platform-shops/inbound-key');

// ---- orders ----
export const archiveList = (q: ArchiveQuery) => api.post<{ items?: Order[]; total?: number }>('/orders/archive/list', q);
export const archiveStats = (q: ArchiveQuery) => api.post<ArchiveStats>('/orders/archive/stats', q);
export const archiveSync = (platform: string) => api.post<SyncAnswer>('/orders/archive/sync', { platform });
export const archiveEvents = (params: { page: number; page_size: number; event?: string; level?: string }) =>
  api.get<{ items?: OrderEvent[]; total?: number }>('/orders/archive/events', { params });
export const archiveExport = (q: ArchiveQuery) =>
  api.get<Blob>('/orders/archive/export', {
    params: { format: 'csv', platforms: q.platforms.join(','), status: q.status, keyword: q.keyword, start_date: q.start_date, end_date: q.end_date },
    raw: true,
    timeout: 60_000,
  });
export const livePlatforms = async (): Promise<LivePlatform[]> =>
  (await api.get<{ platforms?: LivePlatform[] }>('/platform-configs')).platforms ?? [];
export const liveList = async (platform: string, q: LiveQuery): Promise<Order[]> =>
  (await api.post<{ items?: Order[] }>(`/orders/${encodeURIComponent(platform)}/list`, q)).items ?? [];
export const liveExport = (platform: string, q: LiveQuery, format: 'csv' | 'xlsx') =>
  api.get<Blob>(`/orders/${encodeURIComponent(platform)}/export`, {
    params: { ...q, format, limit: 1000 },
    raw: true,
    timeout: 60_000,
  });

// ---- workbench ----
export const platformsInUse = async (): Promise<string[]> =>
  (await api.get<{ platforms?: string[] }>('/platform-configs/status')).platforms ?? [];
export const queryOrders = async (platform: string, orderNo: string, phone: string): Promise<Order[]> =>
  (
    await api.post<{ items?: Order[] }>(`/orders/${encodeURIComponent(platform)}/query`, {
      order_no: orderNo,
      phone,
      name: '',
      limit: 10,
    })
  ).items ?? [];
export const orderDetail = (platform: string, orderNo: string) =>
  api.get<Order>(`/orders/${encodeURIComponent(platform)}/orders/${encodeURIComponent(orderNo)}`);
export const orderLogistics = (platform: string, orderNo: string) =>
  api.get<Logistics>(`/orders/${encodeURIComponent(platform)}/orders/${encodeURIComponent(orderNo)}/logistics`);
export const orderRefunds = async (platform: string, orderNo: string): Promise<Refund[]> =>
  (await api.post<{ items?: Refund[] }>(`/orders/${encodeURIComponent(platform)}/refunds`, { order_no: orderNo, limit: 10 })).items ??
  [];
export const searchProducts = async (params: { keyword: string; type: string; channel_id?: number }): Promise<Product[]> =>
  (await api.get<{ items?: Product[] }>('/products', { params: { ...params, limit: 100 } })).items ?? [];
export const sendCard = (sessionId: string, content: string, productId: number, remark: string) =>
  api.post<unknown>('/agent/message', {
    session_id: sessionId,
    content,
    media_type: '',
    card_product_id: productId,
    card_remark: remark,
  });

// ---- product catalogue (administrators) ----
export const listAllProducts = async (): Promise<Product[]> =>
  (await api.get<{ items?: Product[] }>('/products/all')).items ?? [];
export const createProduct = (body: ProductSave) => api.post<{ id: number }>('/products', body);
export const updateProduct = (id: number, body: ProductSave) => api.put<unknown>(`/products/${id}`, body);
export const deleteProduct = (id: number) => api.delete<unknown>(`/products/${id}`);
export function importProducts(file: File, dryRun: boolean): Promise<ProductImportResult> {
  const body = new FormData();
  body.append('file', file);
  body.append('dry_run', dryRun ? 'true' : 'false');
  return api.post<ProductImportResult>('/products/import', body, { timeout: UPLOAD_TIMEOUT_MS });
}
export const productTemplate = () => api.get<Blob>('/products/template.csv', { raw: true, timeout: EXPORT_TIMEOUT_MS });
