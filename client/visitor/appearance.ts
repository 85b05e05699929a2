// How the chat page adapts to where it is shown: on its own, in the launcher's frame, or in a site's iframe.
import type { WindowSettings } from './api';

export interface Appearance {
  transparent: boolean;
  fill: boolean;
  /** Background colour behind the card; empty for the default gradient. */
  bg: string;
  /** Permanent phone bar (off: the phone is asked for only on a transfer). */
  phoneBar: boolean;
  /** Tenant title from the window settings. */
  tenantTitle: string;
  /** The tenant's primary colour (header, buttons); empty for the product's own. */
  primary: string;
}

const on = (v: string): boolean => v !== '0';
const clearWords = ['transparent', 'none', '0'];

export function initialAppearance(params: URLSearchParams, inFrame: boolean): Appearance {
  const bg = params.get('bg');
  const fill = params.has('embed') ? on(params.get('embed') || '') : bg === null && inFrame;
  let transparent: boolean;
  if (params.has('transparent')) transparent = on(params.get('transparent') || '');
  else if (bg !== null) transparent = clearWords.includes(bg.trim().toLowerCase());
  else transparent = inFrame;
  return {
    transparent,
    fill,
    bg: bg !== null && !clearWords.includes(bg.trim().toLowerCase()) ? bg : '',
    phoneBar: params.has('phone_verify') ? on(params.get('phone_verify') || '') : true,
    tenantTitle: '',
    primary: '',
  };
}

/** The window settings fill what the URL left open; they never change transparency or fill. */
export function withSettings(a: Appearance, params: URLSearchParams, s: WindowSettings | null | undefined): Appearance {
  if (!s || typeof s !== 'object') return a;
  const next = { ...a };
  if (!params.has('phone_verify') && typeof s.phone_verify === 'boolean') next.phoneBar = s.phone_verify;
  if (!params.has('bg') && typeof s.bg_color === 'string' && s.bg_color) next.bg = s.bg_color;
  if (typeof s.title === 'string' && s.title) next.tenantTitle = s.title;
  if (typeof s.primary_color === 'string' && s.primary_color) next.primary = s.primary_color;
  return next;
}

/** Window title: the URL's `title`, else the tenant's, else the page's own. */
export const windowTitle = (params: URLSearchParams, tenantTitle: string, fallback: string): string =>
  params.get('title') || tenantTitle || fallback;

export const TRANSPARENT_MARK = 'qvo-transparent';

export function setTransparentMark(root: HTMLElement, on: boolean): void {
  root.classList.toggle(TRANSPARENT_MARK, on);
}

/** A CSS colour is passed to a style variable only when it cannot break out of the declaration. */
export const safeColour = (c: string): string => (/^[#a-zA-Z0-9(),.%\s-]{1,64}$/.test(c) ? c.trim() : '');

/** Style variables of the chat card: the background and the tenant's primary colour, when safe to pass. */
export function cardVariables(a: Pick<Appearance, 'bg' | 'primary'>): Record<string, string> {
  const vars: Record<string, string> = {};
  const bg = safeColour(a.bg);
  if (bg) vars['--chat-bg'] = bg;
  const primary = safeColour(a.primary);
  if (primary) {
    vars['--qvo-primary'] = primary;
    vars['--qvo-primary-dark'] = primary;
    vars['--qvo-gradient'] = primary;
  }
  return vars;
}
