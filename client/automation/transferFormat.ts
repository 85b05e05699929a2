// What the transfer-rules page shows, kept apart from the page so it can be tested alone.
import type { TransferRuleType } from './api';

export const RULE_TYPES: readonly { value: TransferRuleType; title: string; note: string; icon: string }[] = [
  { value: 'explicit_request', title: '明确要求转人工', note: '客户主动要求人工', icon: '转' },
  { value: 'negative_emotion', title: '负面情绪触发', note: '不满 / 投诉 / 激动', icon: '情' },
  { value: 'emergency_safety', title: '紧急安全场景', note: '人身财产安全隐患', icon: '急' },
];

const TRIGGER_LABELS: Record<string, string> = {
  manual: '手动转人工',
  explicit_request: '明确要求',
  negative_emotion: '负面情绪',
  emergency_safety: '紧急安全',
};

export const triggerLabel = (type: string): string => TRIGGER_LABELS[type] ?? type;

/** Keywords from the editor's text: split at "," and "，", trimmed, empty pieces dropped. */
export function parseRuleKeywords(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((k) => k.trim())
    .filter((k) => k.length > 0);
}

/** A threshold as a whole percentage ("35"). */
export const thresholdPercent = (t: number): number => Math.round((Number(t) || 0) * 100);

/** The "触发详情" cell: the JSON's `detail` and its keywords, or plain text as it stands. */
export function triggerDetailText(raw: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return raw;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return raw;
  const obj = parsed as { detail?: unknown; keywords?: unknown };
  let text = typeof obj.detail === 'string' ? obj.detail : '';
  if (Array.isArray(obj.keywords)) text += ` 命中:${obj.keywords.join(',')}`;
  return text;
}

/** "2026-01-02T03:04:05.123Z" → "2026-01-02 03:04:05". */
export const recordTime = (iso: string): string => (iso ?? '').replace('T', ' ').slice(0, 19);
