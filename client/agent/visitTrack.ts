import type { Conversation, VisitTrack } from './types';
import { formatDateTime, sourceLabel } from './labels';

/** "系统 · 浏览器" from a user-agent text; empty when it says nothing recognisable. */
export function deviceOf(userAgent: string | undefined | null): string {
  const ua = userAgent ?? '';
  if (!ua.trim()) return '';
  const system =
    /iPhone/.test(ua) ? 'iPhone'
    : /iPad/.test(ua) ? 'iPad'
    : /Android/.test(ua) ? 'Android'
    : /Windows/.test(ua) ? 'Windows'
    : /Mac OS X|Macintosh/.test(ua) ? 'macOS'
    : /Linux/.test(ua) ? 'Linux'
    : '';
  const browser =
    /MicroMessenger/.test(ua) ? '微信'
    : /Edg\//.test(ua) ? 'Edge'
    : /(Chrome|Chromium|CriOS)\//.test(ua) ? 'Chrome'
    : /(Firefox|FxiOS)\//.test(ua) ? 'Firefox'
    : /Safari\//.test(ua) ? 'Safari'
    : '';
  return [system, browser].filter(Boolean).join(' · ') || ua.slice(0, 40);
}

export interface TrackLine {
  label: string;
  value: string;
  /** A web address that may be opened. */
  href?: string;
}

const webAddress = (v: string): string | undefined => (/^https?:\/\//i.test(v) ? v : undefined);

/** The visitor's track as lines for the context panel; empty values are left out. */
export function trackLines(conversation: Conversation, track: VisitTrack | null): TrackLine[] {
  const t = track ?? {};
  const campaign = [t.utm_source, t.utm_medium, t.utm_campaign].filter(Boolean).join(' / ');
  const lines: TrackLine[] = [
    { label: '渠道', value: sourceLabel(conversation.source) },
    { label: '来源页面', value: t.landing_page ?? '', href: webAddress(t.landing_page ?? '') },
    { label: '来路', value: t.referer ?? '', href: webAddress(t.referer ?? '') },
    { label: '推广', value: campaign },
    { label: '设备', value: deviceOf(t.user_agent) },
    { label: 'IP', value: t.ip ?? '' },
    { label: '访问时间', value: conversation.created_at ? formatDateTime(conversation.created_at) : '' },
  ];
  return lines.filter((l) => l.value);
}
