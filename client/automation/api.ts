// Calls of the automation pages. For now: real-time inspection of conversation text (summary, rules, records).
import { api } from '../core/api';

/** Levels the service records; anything else it may send is shown as it stands. */
export type QualityLevel = 'watch' | 'flag' | 'block';

export interface QualitySummary {
  /** Records of the last 24 hours. */
  total?: number;
  counts?: Partial<Record<QualityLevel, number>>;
}

export interface QualityRules {
  enabled: boolean;
  sensitive: boolean;
  agent_self_check: boolean;
  negative_block: boolean;
  /** Run length of "!" / "?" that counts as heated emotion, 1 to 20. */
  emotion_exclam: number;
}

/** What a save sends. A null threshold leaves the stored one as it is. */
export interface QualityRulesInput extends Omit<QualityRules, 'emotion_exclam'> {
  emotion_exclam: number | null;
}

export interface QualityRecord {
  id: number;
  created_at: string;
  session_id: string;
  /** "in" for a customer's message, otherwise an agent's. */
  direction: string;
  level: string;
  score: number;
  tags?: string[] | null;
  content: string;
  note?: string | null;
}

export interface QualityRecordQuery {
  /** Empty: every conversation. */
  session_id: string;
  /** Empty: every level. */
  level: '' | QualityLevel;
  /** Empty: both directions. */
  direction: '' | 'in' | 'out';
  limit: number;
  /** From 1. */
  page: number;
}

export interface QualityRecordPage {
  items?: QualityRecord[];
  total?: number;
}

export const getQualitySummary = () => api.get<QualitySummary>('/agent/quality/summary');
/** The service answers every field; the page still merges over its defaults in case one is missing. */
export const getQualityRules = () => api.get<Partial<QualityRules>>('/agent/quality/config');
export const saveQualityRules = (rules: QualityRulesInput) => api.put<Partial<QualityRules>>('/agent/quality/config', rules);
export const listQualityRecords = (q: QualityRecordQuery) =>
  api.get<QualityRecordPage>('/agent/quality/records', {
    params: { session_id: q.session_id, level: q.level, direction: q.direction, limit: q.limit, page: q.page },
  });
