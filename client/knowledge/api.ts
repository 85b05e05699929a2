// Calls of the knowledge pages: entries, counts, CSV import, missed questions and categories.
import { api } from '../core/api';

export interface KnowledgeEntry {
  id: number;
  /** One phrasing per line. */
  question: string;
  answer: string;
  category: string;
  attachment: string;
  bot_id: number | null;
  active: boolean;
  hit_count: number;
}

/** What the editor sends: the five fields the admin edits. */
export type EntryInput = Pick<KnowledgeEntry, 'question' | 'answer' | 'category' | 'attachment' | 'bot_id'>;

export interface EntryFilter {
  kw?: string;
  category?: string;
  active?: boolean;
}

export interface EntryCounts {
  total: number;
  enabled: number;
  disabled: number;
  filtered: number;
}

export interface Miss {
  id: number;
  question: string;
  agent_answer: string;
  llm_answer: string;
  created_at: string;
  status: string;
  learned: boolean;
}

export interface ImportRowReport {
  line: number;
  question: string;
  status: 'imported' | 'skipped' | 'error';
  reason: string;
}

export interface ImportReport {
  imported: number;
  skipped: number;
  failed?: number;
  categories_added?: number;
  rows?: ImportRowReport[];
}

export interface Category {
  id: number;
  name: string;
  description: string;
  sort: number;
  count?: number;
}

export type CategoryInput = Pick<Category, 'name' | 'description' | 'sort'>;

export interface BotSummary {
  id: number;
  name: string;
}

export const PAGE_SIZE = 20;

export const listEntries = (filter: EntryFilter, page: number) =>
  api.get<KnowledgeEntry[]>('/admin/knowledge', { params: { ...filter, page, size: PAGE_SIZE } });
export const countEntries = (filter: EntryFilter) => api.get<EntryCounts>('/admin/knowledge/count', { params: { ...filter } });
export const createEntry = (entry: EntryInput) => api.post('/admin/knowledge', entry);
export const updateEntry = (id: number, entry: Partial<KnowledgeEntry>) => api.put(`/admin/knowledge/${id}`, entry);
export const deleteEntry = (id: number) => api.delete(`/admin/knowledge/${id}`);
export const batchDeleteEntries = (ids: number[]) => api.post<{ deleted: number }>('/admin/knowledge/batch-delete', { ids });
export const listMisses = () => api.get<Miss[]>('/admin/knowledge/miss');
export const resolveMiss = (id: number) => api.post(`/admin/knowledge/miss/${id}/resolve`);

export function importCsv(file: File): Promise<ImportReport> {
  const form = new FormData();
  form.append('file', file);
  return api.post<ImportReport>('/admin/knowledge/import', form, { timeout: 60000 });
}

/** Bots are optional: a service without them (or a failed call) leaves the editor without the bot field. */
export const listBots = () => api.get<BotSummary[]>('/bots').catch(() => [] as BotSummary[]);

export const listCategories = () =>
  api.get<{ items?: Category[] }>('/admin/knowledge/categories').then((r) => r.items ?? []);
export const createCategory = (c: CategoryInput) => api.post('/admin/knowledge/categories', c);
export const updateCategory = (id: number, c: CategoryInput) => api.put(`/admin/knowledge/categories/${id}`, c);
export const deleteCategory = (id: number) => api.delete(`/admin/knowledge/categories/${id}`);
export const batchDeleteCategories = (ids: number[]) =>
  api.post<{ deleted: number; moved: number }>('/admin/knowledge/categories/batch-delete', { ids });
export const syncCategories = () =>
  api.post<{ added: number; names?: string[] }>('/admin/knowledge/categories/sync-from-items');

export async function uploadAttachment(file: File): Promise<string> {
  const form = new FormData();
  form.append('file', file);
  const r = await api.post<{ url: string }>('/upload', form, { params: { folder: 'kb' }, timeout: 60000 });
  return r.url;
}

export interface BuiltinTemplate {
  key: string;
  name: string;
  description: string;
  industry: string;
  categories: string[];
  count: number;
}

export interface SharedTemplate {
  id: number;
  type: string;
  name: string;
  description: string;
  industry: string;
  company: string;
  categories: string[];
  count: number;
  mine: boolean;
}

export interface OwnTemplate {
  id: number;
  name: string;
  industry: string;
  description: string;
  count: number;
  published: boolean;
  review_status: string;
  reject_reason: string;
  created_at: string;
}

export interface TemplatePreview {
  name: string;
  description?: string;
  industry?: string;
  categories?: string[];
  count?: number;
  company?: string;
  items?: { question: string; answer: string }[];
  preview?: { question: string; answer: string }[];
}

export interface ReviewedTemplate {
  id: number;
  name: string;
  description: string;
  owner_company: string;
  industry: string;
  count: number;
  review_status: string;
  reject_reason: string;
  preview?: { question: string; answer: string }[];
}

type Items<T> = { items?: T[] };
export const listBuiltinTemplates = () => api.get<Items<BuiltinTemplate>>('/templates').then((r) => r.items ?? []);
export const listMarketTemplates = () =>
  api.get<Items<SharedTemplate>>('/templates/market').then((r) => (r.items ?? []).filter((t) => t.type === 'shared'));
export const listOwnTemplates = () => api.get<Items<OwnTemplate>>('/templates/mine').then((r) => r.items ?? []);
export const previewBuiltin = (key: string) =>
  api.get<TemplatePreview>(`/templates/${encodeURIComponent(key)}`, { params: { limit: 8 } });
export const previewShared = (id: number) => api.get<TemplatePreview>(`/templates/shared/${id}`);
export const applyBuiltin = (key: string) => api.post<ImportReport>(`/templates/${encodeURIComponent(key)}/apply`);
export const applyShared = (id: number) => api.post<ImportReport>(`/templates/shared/${id}/apply`);
export const saveOwnTemplate = (t: { name: string; industry: string; description: string }) => api.post('/templates/mine', t);
export const publishTemplate = (id: number) => api.post<OwnTemplate>(`/templates/mine/${id}/publish`);
export const unpublishTemplate = (id: number) => api.post<OwnTemplate>(`/templates/mine/${id}/unpublish`);
export const deleteOwnTemplate = (id: number) => api.delete(`/templates/mine/${id}`);
export const listReviewTemplates = (status: string, keyword: string) =>
  api.get<Items<ReviewedTemplate>>('/platform/templates', { params: { status, keyword } }).then((r) => r.items ?? []);
export const getReviewTemplate = (id: number) => api.get<ReviewedTemplate>(`/platform/templates/${id}`);
export const reviewTemplate = (id: number, action: 'approve' | 'reject', note: string) =>
  api.post(`/platform/templates/${id}/review`, { action, note });

export interface Suggestion {
  id: number;
  question: string;
  frequency: number;
  period_start: string;
  candidate_answer: string;
  suggestion: string;
  status: 'pending' | 'applied' | 'ignored' | string;
}

/** One shape for this page and the dashboard: `{ items }`. */
export const listSuggestions = (status: string) =>
  api.get<{ items?: Suggestion[] }>('/analytics/suggestions', { params: status ? { status } : {} }).then((r) => r.items ?? []);
export const generateSuggestions = () => api.post<{ created: number }>('/analytics/suggestions/generate');
export const applySuggestion = (id: number) => api.post<{ msg?: string }>(`/analytics/suggestions/${id}/apply`);
export const ignoreSuggestion = (id: number) => api.post(`/analytics/suggestions/${id}/ignore`);
