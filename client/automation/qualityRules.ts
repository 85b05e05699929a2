// The inspection rules as the page edits them: its defaults, merging an answer of the service over them,
// and the body of a save.
import type { QualityRules, QualityRulesInput } from './api';
import type { FieldDef } from '../core/ui';

export const DEFAULT_RULES: Readonly<QualityRules> = Object.freeze({
  enabled: true,
  sensitive: true,
  agent_self_check: true,
  negative_block: false,
  emotion_exclam: 4,
});

const SWITCHES = ['enabled', 'sensitive', 'agent_self_check', 'negative_block'] as const;

/** The fields of the rules panel, in the order the rules are explained. */
export const RULE_FIELDS: FieldDef[] = [
  { key: 'enabled', type: 'checkbox', label: '启用实时质检' },
  { key: 'sensitive', type: 'checkbox', label: '敏感词命中即告警（flag）' },
  { key: 'agent_self_check', type: 'checkbox', label: '坐席出站话术自检（命中同样实时告警）' },
  { key: 'negative_block', type: 'checkbox', label: '负面情绪升级为最高告警（block）' },
  { key: 'emotion_exclam', type: 'number', label: '情绪激烈阈值（连续感叹/问号数 ≥）' },
];

export const RULES_NOTE =
  '规则在消息收发实时评估：敏感词→flag、紧急/安全→block、负面情绪→flag（可升级 block）、情绪激烈→watch；命中实时推送接待坐席并留痕，管理员可在下方核查。';

/** `base` with every field of `answer` that has the right type; anything else in the answer is ignored. */
export function mergeRules(base: Readonly<QualityRules>, answer: unknown): QualityRules {
  const merged: QualityRules = { ...base };
  if (!answer || typeof answer !== 'object') return merged;
  const a = answer as Record<string, unknown>;
  for (const key of SWITCHES) {
    const v = a[key];
    if (typeof v === 'boolean') merged[key] = v;
  }
  const threshold = a.emotion_exclam;
  if (typeof threshold === 'number' && Number.isFinite(threshold)) merged.emotion_exclam = threshold;
  return merged;
}

/** The five fields of a save from the form. An emptied threshold is sent as null, which keeps the stored one. */
export function rulesBody(form: Readonly<Record<string, unknown>>): QualityRulesInput {
  const threshold = form.emotion_exclam;
  return {
    enabled: Boolean(form.enabled),
    sensitive: Boolean(form.sensitive),
    agent_self_check: Boolean(form.agent_self_check),
    negative_block: Boolean(form.negative_block),
    emotion_exclam: typeof threshold === 'number' && Number.isFinite(threshold) ? threshold : null,
  };
}
