import { api, UPLOAD_TIMEOUT_MS } from '../core/api';
import type {
  AgentStatusInfo,
  ColleagueCandidate,
  Conversation,
  ConversationBrief,
  HistoryResponse,
  OutgoingMessage,
  Participant,
  ParticipantsResponse,
  UploadAnswer,
} from './types';

const enc = encodeURIComponent;

/** Every service call of the workbench. */
export const agentApi = {
  async sessions(): Promise<Conversation[]> {
    const data = await api.get<Conversation[] | { items?: Conversation[] } | null>('/agent/sessions');
    if (Array.isArray(data)) return data;
    return Array.isArray(data?.items) ? data.items : [];
  },
  async briefs(ids: string[]): Promise<Record<string, ConversationBrief>> {
    const data = await api.get<{ items?: Record<string, ConversationBrief> } | null>('/agent/sessions-brief', {
      params: { ids: ids.join(',') },
    });
    return data?.items && typeof data.items === 'object' ? data.items : {};
  },
  history(id: string): Promise<HistoryResponse> {
    return api.get<HistoryResponse>(`/agent/sessions/${enc(id)}/history`);
  },
  accept: (session_id: string) => api.post('/agent/accept', { session_id }),
  takeover: (session_id: string) => api.post('/agent/takeover', { session_id }),
  invite: (session_id: string, content: string) => api.post('/agent/invite', { session_id, content }),
  close: (session_id: string, summary: string) => api.post('/agent/close', { session_id, summary }),
  async queueNext(): Promise<string> {
    const data = await api.post<{ session_id?: string | null } | null>('/agent/queue/next');
    return data?.session_id ? String(data.session_id) : '';
  },
  async status(): Promise<AgentStatusInfo> {
    return (await api.get<AgentStatusInfo | null>('/agent/status')) ?? {};
  },
  setStatus: (status: string) => api.post('/agent/status', { status }),

  async participants(id: string): Promise<ParticipantsResponse> {
    return (await api.get<ParticipantsResponse | null>(`/agent/sessions/${enc(id)}/participants`)) ?? {};
  },
  async addParticipant(id: string, user_id: number): Promise<ParticipantsResponse> {
    return (await api.post<ParticipantsResponse | null>(`/agent/sessions/${enc(id)}/participants`, { user_id })) ?? {};
  },
  async removeParticipant(id: string, userId: number): Promise<ParticipantsResponse> {
    return (await api.delete<ParticipantsResponse | null>(`/agent/sessions/${enc(id)}/participants/${enc(String(userId))}`)) ?? {};
  },
  async join(session_id: string): Promise<ParticipantsResponse> {
    return (await api.post<ParticipantsResponse | null>('/agent/join', { session_id })) ?? {};
  },
  async leave(session_id: string): Promise<ParticipantsResponse> {
    return (await api.post<ParticipantsResponse | null>('/agent/leave', { session_id })) ?? {};
  },
  async colleagues(): Promise<ColleagueCandidate[]> {
    const data = await api.get<{ items?: ColleagueCandidate[] } | null>('/agent/colleagues', { params: { all_groups: 1 } });
    return Array.isArray(data?.items) ? data.items : [];
  },

  sendMessage: (body: OutgoingMessage) => api.post('/agent/message', body),
  async upload(file: Blob, fileName: string, onProgress?: (fraction: number) => void): Promise<UploadAnswer> {
    const form = new FormData();
    form.append('file', file, fileName);
    // Large files need longer than the default 15 s.
    return (await api.post<UploadAnswer | null>('/chat/upload', form, { timeout: UPLOAD_TIMEOUT_MS, onUploadProgress: onProgress })) ?? {};
  },
};

export type AgentApi = typeof agentApi;
export type { Participant };
