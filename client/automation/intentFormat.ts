// What the intents page shows, kept apart from the page so it can be tested alone.
import type { IntentMetrics } from './api';

export const BACKEND_NAMES: Record<string, string> = {
  bert_crf: 'BERT+CRF',
  sklearn: 'TF-IDF+LR',
  keyword: '内置词典兜底',
  auto: '自动探测',
};
export const backendName = (key: string | undefined): string => (!key ? '—' : (BACKEND_NAMES[key] ?? key));

/** A value up to 1 is a ratio, a larger one already a percentage. */
export const asPercent = (v: number): number => (v <= 1 ? v * 100 : v);
export const percentText = (v: unknown): string =>
  typeof v === 'number' && Number.isFinite(v) ? `${asPercent(v).toFixed(1)}%` : '—';
export const confidencePercent = (v: unknown): number =>
  typeof v === 'number' && Number.isFinite(v) ? Math.round(asPercent(v)) : 0;

/** Rows of a report: entries whose value holds `precision`, in the object's order. */
export function reportRows(report: Record<string, unknown> | undefined): [string, IntentMetrics][] {
  return Object.entries(report ?? {}).filter(
    (e): e is [string, IntentMetrics] => typeof e[1] === 'object' && e[1] !== null && 'precision' in e[1],
  );
}

export const f1Class = (f1: number): string => {
  const p = asPercent(f1);
  return p >= 85 ? 'good' : p >= 60 ? 'fair' : 'poor';
};

/** Epochs sent: 5 when not a number or 0. */
export const epochsToSend = (v: unknown): number => (Number(v) ? Math.trunc(Number(v)) : 5);
