// Calls of the "系统设置" page: general and chat-window settings, sensitive words, and the tenant's own
// language model, object storage and vector search. Secrets are write-only: answers say whether one is
// stored (and a masked hint), never the secret itself.
import { api } from '../core/api';

/** Settings as answered: text values, switches possibly as JSON booleans, plus `company_id`. */
export type SettingsAnswer = Record<string, string | number | boolean | null | undefined>;
export interface SettingPair {
  key: string;
  value: string;
}

export interface SensitiveWord {
  id: number;
  word: string;
  action: 'block' | 'flag';
}

export interface LlmConfig {
  configured: boolean;
  api_key?: string;
  has_api_key?: boolean;
  api_key_hint?: string;
  base_url: string;
  model: string;
  platform_default?: { configured: boolean; provider?: string; base_url?: string; model?: string };
}
export interface LlmInput {
  api_key: string;
  base_url: string;
  model: string;
  clear_api_key?: boolean;
}

export interface OssConfig {
  configured: boolean;
  backend: 'database' | 'oss';
  source: string;
  has_secret: boolean;
  secret_hint?: string;
  access_key_id: string;
  bucket: string;
  endpoint: string;
}
export interface OssInput {
  access_key_id: string;
  access_key_secret: string;
  bucket: string;
  endpoint: string;
  clear_secret?: boolean;
}

export interface VectorConfig {
  configured: boolean;
  backend: 'database' | 'dashvector';
  dimension: number;
  api_key?: string;
  has_api_key?: boolean;
  api_key_hint?: string;
  endpoint: string;
  collection: string;
}
export interface VectorInput {
  api_key: string;
  endpoint: string;
  collection: string;
  clear_api_key?: boolean;
}
export interface VectorSaved extends VectorConfig {
  warning?: string;
}

export interface TestOutcome {
  ok: boolean;
  message?: string;
}

export const getSettings = () => api.get<SettingsAnswer>('/admin/settings');
export const saveSettings = (pairs: SettingPair[]) => api.put<unknown>('/admin/settings', pairs);

export const listSensitive = () => api.get<{ items: SensitiveWord[] } | SensitiveWord[]>('/admin/sensitive');
export const addSensitive = (word: string, action: SensitiveWord['action']) =>
  api.post<unknown>('/admin/sensitive', { word, action });
export const deleteSensitive = (id: number) => api.delete<unknown>(`/admin/sensitive/${id}`);

export const getLlmConfig = () => api.get<LlmConfig>('/admin/llm/config');
export const saveLlmConfig = (input: LlmInput) => api.put<{ configured: boolean }>('/admin/llm/config', input);

export const getOssConfig = () => api.get<OssConfig>('/admin/oss/config');
export const saveOssConfig = (input: OssInput) => api.put<OssConfig>('/admin/oss/config', input);
export const testOss = () => api.post<TestOutcome>('/admin/oss/test', {}, { timeout: 60000 });

export const getVectorConfig = () => api.get<VectorConfig>('/admin/vector/config');
export const saveVectorConfig = (input: VectorInput) =>
  api.put<VectorSaved>('/admin/vector/config', input, { timeout: 120000 });
export const testVector = () => api.post<TestOutcome>('/admin/vector/test', {}, { timeout: 60000 });

export function uploadWidgetIcon(file: File): Promise<{ url: string }> {
  const form = new FormData();
  form.append('file', file);
  return api.post<{ url: string }>('/admin/widget/icon', form);
}
