// Service calls of the workbench's customer panel and reply aids.
import { api } from '../../core/api';
import { customerApi } from '../../crm/api';

export interface QuickReplyItem {
  id: number;
  title: string;
  content: string;
}
export interface Suggestion {
  text: string;
  source: string;
}
export interface Language {
  code: string;
  name: string;
}

export const panelApi = {
  profile: customerApi.profile,
  handover: customerApi.handover,
  tag: customerApi.tag,
  setLifecycle: customerApi.setLifecycle,
  async quickReplies(): Promise<Record<string, QuickReplyItem[]>> {
    const data = await api.get<Record<string, QuickReplyItem[]> | null>('/agent/quick-replies');
    return data && typeof data === 'object' && !Array.isArray(data) ? data : {};
  },
  /** Counts one use; with the open conversation the reply's variables come back filled. */
  async useQuickReply(id: number, session_id: string): Promise<string> {
    const data = await api.post<{ content?: string }>(
      `/agent/quick-replies/${id}/use`,
      session_id ? { session_id } : undefined,
    );
    return data?.content ?? '';
  },
  async suggest(text: string, session_id: string): Promise<Suggestion[]> {
    const data = await api.post<{ items?: Suggestion[] }>('/agent/suggest', { text, session_id });
    return Array.isArray(data?.items) ? data.items : [];
  },
  async languages(): Promise<Language[]> {
    const data = await api.get<{ items?: Language[] }>('/agent/translate/langs');
    return Array.isArray(data?.items) ? data.items : [];
  },
  translateStatus: (session_id: string) =>
    api.get<{ enabled?: boolean; lang?: string }>('/agent/translate/status', { params: { session_id } }),
  toggleTranslate: (session_id: string, enabled: boolean, lang: string) =>
    api.post('/agent/translate/toggle', { session_id, enabled, lang }),
  async translate(text: string, target: string): Promise<string> {
    const data = await api.post<{ translated?: string }>('/agent/translate', { text, target });
    return data?.translated ?? '';
  },
};
export type PanelApi = typeof panelApi;
