import { describe, expect, it } from 'vitest';
import { DEFAULT_RULES, RULE_FIELDS, mergeRules, rulesBody } from './qualityRules';

describe('inspection rules', () => {
  it('the panel offers the five fields in order, starting from the defaults', () => {
    expect(RULE_FIELDS.map((f) => f.key)).toEqual(['enabled', 'sensitive', 'agent_self_check', 'negative_block', 'emotion_exclam']);
    expect(DEFAULT_RULES).toEqual({ enabled: true, sensitive: true, agent_self_check: true, negative_block: false, emotion_exclam: 4 });
  });

  it.each([
    ['a partial answer keeps the other defaults', { negative_block: true }, { ...DEFAULT_RULES, negative_block: true }],
    ['a full answer wins', { enabled: false, sensitive: false, agent_self_check: false, negative_block: true, emotion_exclam: 9 },
      { enabled: false, sensitive: false, agent_self_check: false, negative_block: true, emotion_exclam: 9 }],
    ['wrong types are ignored', { enabled: 'no', emotion_exclam: '7', extra: 1 }, { ...DEFAULT_RULES }],
    ['no answer at all', null, { ...DEFAULT_RULES }],
  ])('%s', (_name, answer, expected) => {
    expect(mergeRules(DEFAULT_RULES, answer)).toEqual(expected);
  });

  it('merging never changes the defaults themselves', () => {
    mergeRules(DEFAULT_RULES, { emotion_exclam: 12 });
    expect(DEFAULT_RULES.emotion_exclam).toBe(4);
  });

  it('a save sends exactly the five fields; an emptied threshold goes as null (the stored one stays)', () => {
    expect(rulesBody({ enabled: 1, sensitive: false, agent_self_check: true, negative_block: undefined, emotion_exclam: 6, x: 'y' })).toEqual({
      enabled: true,
      sensitive: false,
      agent_self_check: true,
      negative_block: false,
      emotion_exclam: 6,
    });
    expect(rulesBody({ ...DEFAULT_RULES, emotion_exclam: null }).emotion_exclam).toBeNull();
  });
});
