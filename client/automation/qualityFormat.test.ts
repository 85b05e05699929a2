import { describe, expect, it } from 'vitest';
import { contentText, directionLabel, levelLabel, recordTime, summaryCards, tagsText } from './qualityFormat';
import { hasNextPage, hasPreviousPage, pagerText } from './qualityPaging';

describe('record cells', () => {
  it.each([
    ['date-time to seconds, first T only', recordTime('2026-12-17T01:02:03.456789'), '2026-12-17 01:02:03'],
    ['short text kept', recordTime('2026-12-17T01:02'), '2026-12-17 01:02'],
    ['empty time', recordTime(''), '-'],
    ['missing time', recordTime(undefined), '-'],
    ['customer message', directionLabel('in'), '客户→'],
    ['agent message', directionLabel('out'), '坐席←'],
    ['unknown direction counts as the agent', directionLabel(''), '坐席←'],
    ['watch', levelLabel('watch'), '关注'],
    ['flag', levelLabel('flag'), '告警'],
    ['block', levelLabel('block'), '紧急'],
    ['unknown level unchanged', levelLabel('severe'), 'severe'],
    ['no inherited names', levelLabel('toString'), 'toString'],
    ['tags joined', tagsText(['敏感词', '负面情绪']), '敏感词、负面情绪'],
    ['no tags', tagsText([]), '-'],
    ['tags missing', tagsText(null), '-'],
    ['note in full-width brackets', contentText({ content: '我要投诉', note: '命中：投诉' }), '我要投诉（命中：投诉）'],
    ['empty note left out', contentText({ content: '我要投诉', note: '' }), '我要投诉'],
    ['no note', contentText({ content: '<b>x</b>' }), '<b>x</b>'],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe('summary cards', () => {
  it('shows the four figures in order', () => {
    const cards = summaryCards({ total: 5, counts: { watch: 1, flag: 3, block: 1 } });
    expect(cards.map((c) => [c.label, c.value])).toEqual([
      ['24h 记录', 5],
      ['关注 watch', 1],
      ['告警 flag', 3],
      ['紧急 block', 1],
    ]);
  });

  it.each([
    ['no summary (failed load)', null],
    ['empty answer', {}],
    ['counts without figures', { counts: {} }],
  ])('counts 0 for %s', (_name, summary) => {
    expect(summaryCards(summary).map((c) => c.value)).toEqual([0, 0, 0, 0]);
  });
});

describe('pager rule', () => {
  it.each([
    [49, false],
    [50, true],
    [0, false],
  ])('%i records on the page → next enabled: %s', (count, enabled) => {
    expect(hasNextPage(count)).toBe(enabled);
  });

  it('previous only after page 1, position text', () => {
    expect(hasPreviousPage(1)).toBe(false);
    expect(hasPreviousPage(2)).toBe(true);
    expect(pagerText(3, 120)).toBe('第 3 页 / 共 120 条');
  });
});
