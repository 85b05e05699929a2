// Calls of the quick replies administration page.
import { api } from '../core/api';

export interface QuickReply {
  id: number;
  category: string;
  title: string;
  content: string;
  sort: number;
  active: boolean;
  usage_count: number;
}

export interface ReplyCategory {
  name: string;
  count: number;
  usage: number;
  /** In the stored category order; false for a category that exists only on replies. */
  custom: boolean;
}

export type ReplyFields = Pick<QuickReply, 'category' | 'title' | 'content' | 'sort' | 'active'>;

const enc = encodeURIComponent;

export const listAllReplies = () => api.get<QuickReply[]>('/agent/quick-replies', { params: { all: 1 } });
export const listCategories = () => api.get<{ items: ReplyCategory[] }>('/agent/quick-replies/categories');
export const createReply = (r: ReplyFields) => api.post<unknown>('/agent/quick-replies', { id: 0, ...r });
export const updateReply = (id: number, r: ReplyFields) => api.put<unknown>(`/agent/quick-replies/${id}`, r);
export const switchReply = (id: number, active: boolean) => api.put<unknown>(`/agent/quick-replies/${id}`, { active });
export const deleteReply = (id: number) => api.delete<unknown>(`/agent/quick-replies/${id}`);
export const moveReply = (id: number, dir: -1 | 1) => api.post<unknown>(`/agent/quick-replies/${id}/move`, { dir });
export const addCategory = (name: string) => api.post<unknown>('/agent/quick-replies/categories', { name });
export const orderCategories = (names: string[]) => api.put<unknown>('/agent/quick-replies/categories/order', { names });
export const renameCategory = (name: string, to: string) =>
  api.put<{ merged: boolean; moved: number }>(`/agent/quick-replies/categories/${enc(name)}`, { name: to });
export const deleteCategory = (name: string, mode: 'move' | 'delete', to?: string) =>
  api.delete<{ removed: number; moved: number }>(`/agent/quick-replies/categories/${enc(name)}`, {
    params: mode === 'move' ? { mode, to } : { mode },
  });
export const bulkMove = (ids: number[], to: string) => api.post<{ moved: number }>('/agent/quick-replies/bulk-move', { ids, to });
export const bulkDelete = (ids: number[]) => api.post<{ deleted: number }>('/agent/quick-replies/bulk-delete', { ids });
export const seedDefaults = () => api.post<{ seeded: number }>('/agent/quick-replies/seed-default');
