// Remote-service calls of the visitor chat page.
import { api, UPLOAD_TIMEOUT_MS } from '../core/api';
import { serviceAddress } from '../core/flags';

export type ChatState = 'ai' | 'waiting' | 'active' | 'closed';

export interface StartBody {
  source: string;
  customer_phone: string;
  customer_name: string;
  lang: string;
  client_id: string;
  session_id: string;
  landing_page: string;
  referer: string;
  utm_source: string;
  utm_medium: string;
  utm_campaign: string;
  user_agent: string;
  bot_id?: number;
  company_id?: number;
  channel_id?: number;
}

export interface StartAnswer {
  session_id: string;
  status: ChatState;
  quick_questions?: string[];
  reused?: boolean;
  welcome?: string;
}

export interface WindowSettings {
  phone_verify?: boolean;
  /** The window's primary colour; the launcher of the site takes the same one. */
  primary_color?: string;
  bg_color?: string;
  title?: string;
}

export interface UploadAnswer {
  media_type: string;
  url: string;
  file_name?: string;
}

export const startSession = (body: StartBody): Promise<StartAnswer> => api.post<StartAnswer>('/chat/session', body);

export const loadWindowSettings = (params: { company_id: string; lang: string; channel_id?: number }): Promise<WindowSettings> =>
  api.get<WindowSettings>('/chat/widget-config', { params });

/**
 * Uploads a visitor's file with the same long time-out as agents' uploads (50 MB cannot pass in 15 s). The
 * conversation it is sent in travels along: the service counts its hourly upload quota per conversation.
 */
export function uploadFile(file: File, onProgress?: (fraction: number) => void, sessionId = ''): Promise<UploadAnswer> {
  const form = new FormData();
  if (sessionId) form.append('session_id', sessionId);
  form.append('file', file, file.name);
  return api.post<UploadAnswer>('/chat/upload', form, { timeout: UPLOAD_TIMEOUT_MS, onUploadProgress: onProgress });
}

export async function recognizeSpeech(wav: Blob): Promise<string> {
  const form = new FormData();
  form.append('file', new File([wav], 'speech.wav', { type: 'audio/wav' }));
  const answer = await api.post<{ text?: string }>('/voice/asr', form);
  return (answer && typeof answer.text === 'string' ? answer.text : '').trim();
}

/**
 * Speech for an answer: a plain request without the Service client and without a token. In a browser it goes
 * to the page's own origin; inside the desktop host (whose pages are not served by the service) to the service.
 */
export async function synthesizeSpeech(textToSay: string): Promise<Blob> {
  const res = await fetch(`${serviceAddress}/api/voice/tts`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ text: textToSay }),
  });
  if (!res.ok) throw new Error(`tts ${res.status}`);
  return res.blob();
}

export const sendSmsCode = (session_id: string, mobile: string): Promise<unknown> =>
  api.post('/sms/verify-code', { session_id, mobile });

export const checkSmsCode = (session_id: string, mobile: string, code: string): Promise<unknown> =>
  api.post('/sms/verify-code/check', { session_id, mobile, code });
