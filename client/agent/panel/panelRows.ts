// What the customer panel shows, computed from the loaded profile and track (kept apart for tests).
import type { CustomerProfile } from '../../crm/api';
import { sourceLabel } from '../labels';
import type { VisitTrack } from '../types';

/** The "统一客户" line; empty when there is no unified customer. */
export function unifiedLine(profile: CustomerProfile): string {
  const u = profile.unified;
  if (!u?.customer_id) return '';
  const parts: string[] = [];
  const channels = u.channels ?? [];
  if (channels.length > 1) parts.push(`已合并 ${channels.length} 渠道`);
  if ((u.total_sessions ?? 0) > 1) parts.push(`累计 ${u.total_sessions} 次会话`);
  else if (u.merged === false) parts.push('首次来访');
  return parts.join(' · ');
}

/** The "覆盖渠道" line when the customer came through more than one channel. */
export function channelsLine(profile: CustomerProfile): string {
  const channels = profile.unified?.channels ?? [];
  return channels.length > 1 ? channels.map((c) => sourceLabel(c.source)).join(' / ') : '';
}

/** The rows of "来源轨迹"; none when the track has no landing page, referrer, utm_source or IP. */
export function trackRows(track: VisitTrack | null): { label: string; value: string }[] {
  if (!track || !(track.landing_page || track.referer || track.utm_source || track.ip)) return [];
  const rows: { label: string; value: string }[] = [];
  if (track.landing_page) rows.push({ label: '落地页', value: track.landing_page });
  if (track.referer) rows.push({ label: '来源', value: track.referer });
  const utm = [track.utm_source, track.utm_medium, track.utm_campaign].filter(Boolean).join(' / ');
  if (utm) rows.push({ label: 'UTM', value: utm });
  if (track.ip) rows.push({ label: 'IP', value: track.ip });
  return rows;
}
