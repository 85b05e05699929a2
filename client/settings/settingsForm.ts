// The general and chat-window settings as the page edits them: defaults before the answer arrives, how
// each key is read from GET /admin/settings and how the whole list is written back by "保存全部".
import type { SettingPair, SettingsAnswer } from './api';

export type Lang = 'zh' | 'en';
export type Position = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';
export const POSITIONS: readonly Position[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right'];

/** Texts kept per language; the form holds `${key}_zh` and `${key}_en`. */
export const LOCALISED_KEYS = [
  'welcome',
  'quick_questions',
  'fallback',
  'widget_title',
  'widget_subtitle',
  'widget_bubble_text',
  'widget_quick_label',
] as const;

export interface SettingsForm {
  welcome_zh: string;
  welcome_en: string;
  quick_questions_zh: string;
  quick_questions_en: string;
  fallback_zh: string;
  fallback_en: string;
  ai_enabled: boolean;
  kb_miss_handoff: boolean;
  auto_accept_single_agent: boolean;
  waiting_idle_close_enabled: boolean;
  waiting_idle_close_minutes: string;
  widget_width: number;
  widget_height: number;
  widget_primary_color: string;
  widget_position: Position;
  widget_auto_open: number | null;
  widget_title_zh: string;
  widget_title_en: string;
  widget_subtitle_zh: string;
  widget_subtitle_en: string;
  widget_bubble_text_zh: string;
  widget_bubble_text_en: string;
  widget_quick_limit: number;
  widget_quick_label_zh: string;
  widget_quick_label_en: string;
  widget_bg_color: string;
  widget_phone_verify: boolean;
  widget_launcher_icon: string;
  widget_offset_x: number | null;
  widget_offset_y: number | null;
}

export function defaultForm(): SettingsForm {
  return {
    welcome_zh: '',
    welcome_en: "Hello! I'm your AI assistant. How can I help you?",
    quick_questions_zh: '',
    quick_questions_en: 'Where is your address?\nBusiness hours?\nHow much does it cost?',
    fallback_zh: '',
    fallback_en: 'Sorry, I cannot answer this accurately at the moment. Please contact a human agent.',
    ai_enabled: true,
    kb_miss_handoff: true,
    auto_accept_single_agent: true,
    waiting_idle_close_enabled: true,
    waiting_idle_close_minutes: '',
    widget_width: 368,
    widget_height: 520,
    widget_primary_color: '#2563eb',
    widget_position: 'bottom-right',
    widget_auto_open: 0,
    widget_title_zh: 'Quelvo智能客服',
    widget_title_en: 'Quelvo Support',
    widget_subtitle_zh: 'AI 智能客服 · 7×24 在线',
    widget_subtitle_en: 'AI Customer Service · 24/7 Online',
    widget_bubble_text_zh: '在线咨询',
    widget_bubble_text_en: 'Chat with us',
    widget_quick_limit: 2,
    widget_quick_label_zh: '猜您想问',
    widget_quick_label_en: 'You may ask',
    widget_bg_color: '#ffffff',
    widget_phone_verify: true,
    widget_launcher_icon: '',
    widget_offset_x: 24,
    widget_offset_y: 24,
  };
}

type Raw = SettingsAnswer[string];

const text = (v: Raw): string => (v === null || v === undefined ? '' : String(v));
/** "on unless the answer is `false`" (JSON false, or the texts a save may have left). */
const onUnlessFalse = (v: Raw): boolean => !(v === false || v === 'false' || v === '0' || v === 0);
const asBool = (v: Raw): boolean => v === true || v === 'true' || v === '1' || v === 1;
function numberOr(v: Raw, fallback: number, zeroIsAbsent: boolean): number {
  const n = Number(text(v).trim());
  if (text(v).trim() === '' || !Number.isFinite(n) || (zeroIsAbsent && n === 0)) return fallback;
  return n;
}

export function readPosition(v: Raw): Position {
  const s = text(v);
  if (s === 'right') return 'bottom-right';
  if (s === 'left') return 'bottom-left';
  return (POSITIONS as readonly string[]).includes(s) ? (s as Position) : 'bottom-right';
}

/** The form after an answer: every shown key replaced, empty values included. */
export function formFromAnswer(a: SettingsAnswer): SettingsForm {
  const f = defaultForm();
  for (const key of LOCALISED_KEYS)
    for (const lang of ['zh', 'en'] as const) (f as unknown as Record<string, string>)[`${key}_${lang}`] = text(a[`${key}_${lang}`]);
  // An answer without the switch leaves AI on (the service's default), so "保存全部" cannot turn it off unasked.
  f.ai_enabled = a.ai_enabled === undefined || a.ai_enabled === null || a.ai_enabled === '' ? true : asBool(a.ai_enabled);
  f.kb_miss_handoff = onUnlessFalse(a.kb_miss_handoff);
  f.auto_accept_single_agent = onUnlessFalse(a.auto_accept_single_agent);
  f.waiting_idle_close_enabled = onUnlessFalse(a.waiting_idle_close_enabled);
  f.waiting_idle_close_minutes = text(a.waiting_idle_close_minutes);
  f.widget_width = numberOr(a.widget_width, 368, true);
  f.widget_height = numberOr(a.widget_height, 520, true);
  f.widget_primary_color = text(a.widget_primary_color) || '#2563eb';
  f.widget_position = readPosition(a.widget_position);
  f.widget_auto_open = numberOr(a.widget_auto_open, 0, false);
  f.widget_quick_limit = numberOr(a.widget_quick_limit, 2, true);
  f.widget_bg_color = text(a.widget_bg_color) || '#ffffff';
  f.widget_phone_verify = text(a.widget_phone_verify) !== '0';
  f.widget_launcher_icon = text(a.widget_launcher_icon);
  f.widget_offset_x = numberOr(a.widget_offset_x, 24, false);
  f.widget_offset_y = numberOr(a.widget_offset_y, 24, false);
  return f;
}

/** Minutes as saved: trimmed; empty stays empty; a finite number ≥ 0 rounded and capped at 1 440; else empty. */
export function minutesToSave(raw: string): string {
  const t = String(raw ?? '').trim();
  if (t === '') return '';
  const n = Number(t);
  if (!Number.isFinite(n) || n < 0) return '';
  return String(Math.min(1440, Math.round(n)));
}

const numberText = (v: number | null | undefined, empty: string): string =>
  v === null || v === undefined || String(v).trim() === '' || !Number.isFinite(Number(v)) ? empty : String(v);

const both = (f: SettingsForm, key: string): SettingPair[] =>
  (['zh', 'en'] as const).map((lang) => ({
    key: `${key}_${lang}`,
    value: (f as unknown as Record<string, string>)[`${key}_${lang}`] ?? '',
  }));

/** The list "保存全部" sends: the keys in the order of the settings table, both languages side by side. */
export function pairsToSave(f: SettingsForm): SettingPair[] {
  return [
    ...both(f, 'welcome'),
    ...both(f, 'quick_questions'),
    ...both(f, 'fallback'),
    { key: 'ai_enabled', value: f.ai_enabled ? 'true' : 'false' },
    { key: 'kb_miss_handoff', value: f.kb_miss_handoff ? '1' : '0' },
    { key: 'auto_accept_single_agent', value: f.auto_accept_single_agent ? '1' : '0' },
    { key: 'waiting_idle_close_enabled', value: f.waiting_idle_close_enabled ? '1' : '0' },
    { key: 'waiting_idle_close_minutes', value: minutesToSave(f.waiting_idle_close_minutes) },
    { key: 'widget_width', value: numberText(f.widget_width, '368') },
    { key: 'widget_height', value: numberText(f.widget_height, '520') },
    { key: 'widget_primary_color', value: f.widget_primary_color },
    { key: 'widget_position', value: f.widget_position },
    { key: 'widget_auto_open', value: numberText(f.widget_auto_open, '0') },
    ...both(f, 'widget_title'),
    ...both(f, 'widget_subtitle'),
    ...both(f, 'widget_bubble_text'),
    { key: 'widget_quick_limit', value: numberText(f.widget_quick_limit, '2') },
    ...both(f, 'widget_quick_label'),
    { key: 'widget_bg_color', value: f.widget_bg_color },
    { key: 'widget_phone_verify', value: f.widget_phone_verify ? '1' : '0' },
    { key: 'widget_launcher_icon', value: f.widget_launcher_icon },
    { key: 'widget_offset_x', value: numberText(f.widget_offset_x, '0') },
    { key: 'widget_offset_y', value: numberText(f.widget_offset_y, '0') },
  ];
}

/** The tenant id of the embed code: `company_id`, 1 when absent. */
export function tenantOf(a: SettingsAnswer | null): number {
  const n = Number(a?.company_id);
  return Number.isInteger(n) && n > 0 ? n : 1;
}

/** An image address: trimmed, beginning with http:// or https:// in any letter case. */
export const isImageAddress = (v: string): boolean => /^https?:\/\//i.test(v.trim());

/** A two-way model for the text `${base}_${lang}` of the form, following a language ref. */
export type LocalisedKey = (typeof LOCALISED_KEYS)[number];
export function localisedModel(
  form: SettingsForm,
  base: LocalisedKey,
  lang: () => Lang,
): { get: () => string; set: (v: string) => void } {
  const bag = form as unknown as Record<string, string>;
  return {
    get: () => bag[`${base}_${lang()}`] ?? '',
    set: (v: string) => {
      bag[`${base}_${lang()}`] = v;
    },
  };
}
