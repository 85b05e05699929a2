import { describe, expect, it } from 'vitest';
import { backendName, confidencePercent, epochsToSend, f1Class, percentText, reportRows } from './intentFormat';

describe('intents page figures', () => {
  it('reads ratios and percentages alike', () => {
    expect(percentText(0.934)).toBe('93.4%');
    expect(percentText(93.4)).toBe('93.4%');
    expect(percentText(undefined)).toBe('—');
    expect(confidencePercent(0.876)).toBe(88);
    expect(confidencePercent('x')).toBe(0);
  });

  it('names backends, unknown ones by key', () => {
    expect(backendName('sklearn')).toBe('TF-IDF+LR');
    expect(backendName('fasttext')).toBe('fasttext');
    expect(backendName('')).toBe('—');
  });

  it('keeps only metric rows of a report, in order', () => {
    const rows = reportRows({ b: { precision: 1, recall: 1, 'f1-score': 1, support: 2 }, accuracy: 0.9, a: { precision: 0 } });
    expect(rows.map((r) => r[0])).toEqual(['b', 'a']);
  });

  it('colours f1 and sends 5 epochs when cleared', () => {
    expect([f1Class(0.85), f1Class(0.6), f1Class(0.59)]).toEqual(['good', 'fair', 'poor']);
    expect(epochsToSend('')).toBe(5);
    expect(epochsToSend(0)).toBe(5);
    expect(epochsToSend(12)).toBe(12);
  });
});
