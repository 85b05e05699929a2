import { serviceAddress } from './flags';

/**
 * The address to load or open for a media address from service data. Web addresses are used as they are;
 * service paths ("/api/uploads/…") are resolved against the service address, which is empty in a browser
 * (same origin) and the configured address inside the desktop host, whose pages come from its own scheme.
 * Anything else (`javascript:`, `data:`, "//host/…", relative names) answers an empty string, so message
 * data never becomes a script address or a page of another origin by accident.
 */
export function mediaUrl(url: string | null | undefined, base: string = serviceAddress): string {
  const u = (url ?? '').trim();
  if (/^https?:\/\//i.test(u)) return u;
  if (u.startsWith('/') && !u.startsWith('//') && !u.startsWith('/\\')) return base.replace(/\/+$/, '') + u;
  return '';
}
