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

// --- transfer rules and hand-over records

export type TransferRuleType = 'explicit_request' | 'negative_emotion' | 'emergency_safety';

export interface TransferRule {
  id: number;
  name: string;
  rule_type: TransferRuleType;
  /** Display name of the type, given by the service. */
  rule_type_label?: string;
  keywords: string[];
  /** 0 (lenient) to 1 (strict). */
  threshold: number;
  /** Smaller first; empty leaves the service's default (100). */
  priority: number | '';
  enabled: boolean;
  builtin: boolean;
}

export type TransferRuleInput = Pick<TransferRule, 'name' | 'rule_type' | 'threshold' | 'priority' | 'keywords'> & {
  enabled?: boolean;
};

export interface HandOverRecord {
  id: number;
  created_at: string;
  session_id: string;
  /** manual, explicit_request, negative_emotion, emergency_safety, or another trigger the service names. */
  trigger_type: string;
  /** Usually JSON text with `detail` and `keywords`. */
  trigger_detail: string;
  context_snapshot: unknown;
}

export interface TransferTestResult {
  triggered: boolean;
  rule_type_label: string;
  keywords_hit: string[];
}

export const listTransferRules = () => api.get<{ items?: TransferRule[] }>('/transfer-rules');
export const listHandOvers = (limit = 50) =>
  api.get<{ items?: HandOverRecord[] }>('/transfer-rules/logs', { params: { limit } });
export const createTransferRule = (rule: TransferRuleInput) => api.post<TransferRule>('/transfer-rules', rule);
export const updateTransferRule = (id: number, rule: TransferRuleInput) =>
  api.put<TransferRule>(`/transfer-rules/${id}`, rule);
export const deleteTransferRule = (id: number) => api.delete<unknown>(`/transfer-rules/${id}`);
export const testTransferRules = (text: string) => api.post<TransferTestResult>('/transfer-rules/test', { text });

// --- bots

export interface Bot {
  id: number;
  name: string;
  /** The persona given to the language model. */
  description: string;
  /** Empty: every channel. */
  channel_types: string[];
  routing_keywords: string[];
  is_default: boolean;
  active: boolean;
  /** Knowledge entries of the bot (read only). */
  qa_count?: number;
}

export type BotInput = Omit<Bot, 'id' | 'qa_count'>;

export const listBots = async (): Promise<Bot[]> => (await api.get<Bot[] | null>('/bots')) ?? [];
export const createBot = (bot: BotInput) => api.post<Bot>('/bots', bot);
export const updateBot = (id: number, bot: BotInput) => api.put<Bot>(`/bots/${id}`, bot);
export const deleteBot = (id: number) => api.delete<unknown>(`/bots/${id}`);

// --- intents

export interface IntentCategory {
  id: number;
  name: string;
  builtin: boolean;
  sample_count: number;
}
export interface IntentSample {
  id: number;
  text: string;
}
export interface IntentTemplate {
  industry: string;
  intent_count: number;
  sample_count: number;
  imported: boolean;
  description: string;
  imported_intents: string[];
}
export interface IntentMetrics {
  precision: number;
  recall: number;
  'f1-score': number;
  support: number;
}
export interface IntentReport {
  ok?: boolean;
  error?: string;
  accuracy?: number;
  sample_count?: number;
  backend?: string;
  report?: Record<string, IntentMetrics | unknown>;
}
export interface TrainingTask {
  id: number;
  status: 'pending' | 'running' | 'done' | 'failed' | 'canceled';
  payload?: string;
  error?: string;
}
export interface IntentRecognition {
  label: string;
  description: string;
  backend: string;
  confidence: number;
}

export const listIntentCategories = () => api.get<{ items?: IntentCategory[] }>('/intents/categories');
export const createIntentCategory = (name: string) => api.post<unknown>('/intents/categories', { name });
export const listIntentSamples = (intentId: number) =>
  api.get<{ items?: IntentSample[] }>('/intents/samples', { params: { intent_id: intentId } });
export const createIntentSample = (intentId: number, text: string) =>
  api.post<unknown>('/intents/samples', { intent_id: intentId, text });
export const deleteIntentSample = (id: number) => api.delete<unknown>(`/intents/samples/${id}`);
export const listIntentTemplates = () => api.get<{ items?: IntentTemplate[] }>('/intents/templates');
export const applyIntentTemplate = (industry: string) =>
  api.post<{ tip?: string }>('/intents/templates/apply', { industry });
export const trainIntents = (backend: string, epochs: number) =>
  api.post<{ task_id: number; status: string }>('/intents/train', { backend, epochs });
export const getTask = (id: number) => api.get<TrainingTask>(`/tasks/${id}`);
export const evaluateIntents = () => api.get<IntentReport>('/intents/evaluate');
export const recognizeIntent = (text: string) => api.post<IntentRecognition>('/intents/recognize', { text });
