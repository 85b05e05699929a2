// Website launcher: a round button in a corner, a hidden frame holding the chat
// page and a close button. Runs on any tenant site, so it touches nothing but its
// own host element and fetch; its elements and style live in the host's shadow
// root, where the site's style sheets cannot restyle them.

export interface QvoConfig {
  chatUrl?: string;
  companyId?: number | string;
  channelId?: number | string;
  configUrl?: string | null;
  accentColor?: string;
  bgColor?: string;
  position?: string;
  offsetX?: number | string;
  offsetY?: number | string;
  logo?: string;
  bubbleText?: string;
  autoOpen?: number | string;
  embed?: number | string;
  lang?: string;
}

export interface WidgetSettings {
  primary_color?: string;
  bg_color?: string;
  position?: string;
  offset_x?: number | string;
  offset_y?: number | string;
  launcher_icon?: string;
  bubble_text?: string;
  auto_open?: number | string;
  phone_verify?: boolean;
}

interface QvoWindow {
  QVO_CONFIG?: QvoConfig;
  __QVO_LOADED__?: boolean;
}

export interface Rect {
  top: number;
  left: number;
  right: number;
  width: number;
  height: number;
}

const FALLBACK_MS = 1200;

const has = (v: unknown): boolean => v !== undefined && v !== null && v !== '';

const enc = encodeURIComponent;

export function normCorner(p: unknown): string {
  const s = String(has(p) ? p : '').toLowerCase();
  const alias: Record<string, string> = { right: 'bottom-right', left: 'bottom-left', top: 'top-right', bottom: 'bottom-right' };
  const c = alias[s] || s;
  return /^(bottom|top)-(right|left)$/.test(c) ? c : 'bottom-right';
}

export function clampOffset(v: unknown): number {
  const n = parseInt(String(v), 10);
  return n !== n ? 24 : Math.min(200, Math.max(0, n));
}

// Where the close button goes for a shown frame: above its top edge when there is
// room, else just inside it (a phone-sized frame covers the whole screen).
export function closePlace(r: Rect, viewportWidth: number, leftCorner: boolean): { top: number; left?: number; right?: number } {
  const above = r.top - 34;
  const top = above >= 4 ? above : r.top + 8;
  return leftCorner ? { top, left: Math.max(4, r.left) } : { top, right: Math.max(4, viewportWidth - r.right) };
}

const param = (url: string, name: string): string | null => {
  const m = new RegExp('[?&]' + name + '=([^&#]*)').exec(url);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1].replace(/\+/g, ' '));
  } catch (e) {
    return m[1];
  }
};

const CSS =
  ':host{all:initial}' +
  '#qvo-launcher{position:fixed;width:56px;height:56px;border-radius:50%;color:#fff;display:flex;align-items:center;justify-content:center;cursor:pointer;box-shadow:0 6px 20px rgba(37,99,235,.35);z-index:99998;overflow:hidden;transition:transform .2s;font-size:24px;line-height:1;user-select:none}' +
  '#qvo-launcher:hover{transform:scale(1.06)}#qvo-launcher img{width:100%;height:100%;object-fit:cover}' +
  '#qvo-frame{position:fixed;width:400px;height:640px;max-width:calc(100vw - 40px);max-height:calc(100vh - 110px);border:0;border-radius:16px;box-shadow:0 12px 40px rgba(0,0,0,.18);z-index:99999;display:none}' +
  '#qvo-close{position:fixed;z-index:100000;display:none;width:28px;height:28px;padding:0;border-radius:50%;border:0;background:rgba(15,23,42,.55);color:#fff;font-size:14px;line-height:28px;text-align:center;cursor:pointer;box-shadow:0 2px 10px rgba(0,0,0,.22);transition:transform .2s,background .2s}' +
  '#qvo-close:hover{background:rgba(15,23,42,.82);transform:scale(1.08)}' +
  // On a phone the frame fills the screen below a bar that holds the close button, so the button never
  // covers the chat window's own header.
  '@media (max-width:480px){#qvo-frame{left:0!important;right:0!important;bottom:0!important;top:auto!important;width:100vw;height:calc(100vh - 44px);max-width:100vw;max-height:calc(100vh - 44px);border-radius:0}' +
  '#qvo-close{top:0!important;left:0!important;right:0!important;width:100%;height:44px;border-radius:0;text-align:right;padding:0 16px;font-size:18px;line-height:44px;background:#0f172a;box-shadow:none;transform:none}}';

function boot(tag: HTMLScriptElement | null, origin: string): void {
  const w = window as unknown as QvoWindow;
  const d = document;
  const cfg: QvoConfig = w.QVO_CONFIG || {};
  const chatUrl = cfg.chatUrl || origin + '/chat';
  let company: unknown = cfg.companyId;
  if (!has(company) && tag && tag.getAttribute('data-company')) company = tag.getAttribute('data-company');
  if (!has(company)) company = param(chatUrl, 'company') || param(chatUrl, 'company_id') || 1;

  let accent = cfg.accentColor || '#2563eb';
  let bg = cfg.bgColor || '';
  let corner = normCorner(cfg.position);
  let ox = clampOffset(cfg.offsetX);
  let oy = clampOffset(cfg.offsetY);
  let logo = cfg.logo || '🤖';
  const clear = /^transparent$/i.test(bg.trim());
  let shown = false;
  let autoTimer: unknown = 0;
  let fallback: ReturnType<typeof setTimeout> | 0 = 0;

  const host = d.createElement('qvo-widget');
  d.body.appendChild(host);
  const root = host.attachShadow({ mode: 'open' });
  const add = <K extends keyof HTMLElementTagNameMap>(name: K, id?: string): HTMLElementTagNameMap[K] => {
    const el = d.createElement(name);
    if (id) el.id = id;
    root.appendChild(el);
    return el;
  };
  add('style').textContent = CSS;
  const launcher = add('div', 'qvo-launcher');
  launcher.title = cfg.bubbleText || '在线客服';
  const frame = add('iframe', 'qvo-frame');
  frame.setAttribute('allow', 'autoplay; fullscreen; microphone; camera');
  frame.title = '在线客服';
  frame.style.background = clear ? 'transparent' : '#fff';
  if (clear) frame.setAttribute('allowtransparency', 'true');
  const close = add('button', 'qvo-close');
  close.type = 'button';
  close.textContent = '✕';

  const renderIcon = (): void => {
    launcher.style.background = accent;
    launcher.textContent = '';
    if (/^https?:\/\//i.test(logo)) {
      const img = d.createElement('img');
      img.src = logo;
      img.alt = '';
      launcher.appendChild(img);
    } else {
      launcher.textContent = logo;
    }
  };

  const put = (el: HTMLElement, x: number, y: number): void => {
    const left = corner.indexOf('left') >= 0;
    const top = corner.indexOf('top') >= 0;
    const s = el.style;
    s.left = left ? x + 'px' : 'auto';
    s.right = left ? 'auto' : x + 'px';
    s.top = top ? y + 'px' : 'auto';
    s.bottom = top ? 'auto' : y + 'px';
  };

  const placeClose = (): void => {
    const r = frame.getBoundingClientRect();
    if (!shown || !r.width || !r.height) return;
    const p = closePlace(r, window.innerWidth, corner.indexOf('left') >= 0);
    const s = close.style;
    s.top = p.top + 'px';
    s.bottom = 'auto';
    s.left = p.left !== undefined ? p.left + 'px' : 'auto';
    s.right = p.right !== undefined ? p.right + 'px' : 'auto';
  };

  const layout = (): void => {
    put(launcher, ox, oy);
    put(frame, ox, oy + 64);
    placeClose();
  };

  const show = (open: boolean): void => {
    shown = open;
    frame.style.display = close.style.display = open ? 'block' : 'none';
    if (!open) return;
    placeClose();
    try {
      const cw = frame.contentWindow;
      if (cw) cw.postMessage({ type: 'qvo-open' }, '*');
    } catch (e) {
      /* the frame may still be navigating */
    }
  };

  const autoOpen = (delay: unknown): void => {
    const n = Number(delay);
    if (!(n > 0) || Math.floor(n) !== n || autoTimer || shown) return;
    autoTimer = setTimeout(() => {
      if (!shown) show(true);
    }, n);
  };

  const chatAddress = (s: WidgetSettings): string => {
    let url = chatUrl;
    const push = (k: string, v: unknown): void => {
      url += (url.indexOf('?') < 0 ? '?' : '&') + k + '=' + enc(String(v));
    };
    if (bg) push('bg', bg);
    push('embed', cfg.embed === 0 ? 0 : 1);
    if (s.phone_verify === false) push('phone_verify', '0');
    if (param(chatUrl, 'company') === null && param(chatUrl, 'company_id') === null) push('company', company);
    if (has(cfg.channelId) && param(chatUrl, 'channel_id') === null) push('channel_id', cfg.channelId);
    return url;
  };

  const apply = (s: WidgetSettings): void => {
    if (fallback) clearTimeout(fallback);
    fallback = 0;
    s = s && typeof s === 'object' ? s : {};
    if (!has(cfg.accentColor) && s.primary_color) accent = s.primary_color;
    if (!has(cfg.bgColor) && s.bg_color) bg = s.bg_color;
    if (!has(cfg.position) && s.position) corner = normCorner(s.position);
    if (!has(cfg.offsetX) && has(s.offset_x)) ox = clampOffset(s.offset_x);
    if (!has(cfg.offsetY) && has(s.offset_y)) oy = clampOffset(s.offset_y);
    if (!has(cfg.logo) && s.launcher_icon) logo = s.launcher_icon;
    if (!has(cfg.bubbleText) && s.bubble_text) launcher.title = s.bubble_text;
    if (!(Number(cfg.autoOpen) > 0)) autoOpen(s.auto_open);
    renderIcon();
    layout();
    frame.src = chatAddress(s);
  };

  renderIcon();
  layout();
  launcher.onclick = () => show(!shown);
  close.onclick = () => show(false);
  window.addEventListener('resize', layout);

  if (cfg.configUrl !== null && typeof fetch === 'function') {
    let url = cfg.configUrl || '/api/chat/widget-config';
    if (!/^(https?:)?\/\//i.test(url)) url = origin + (url.charAt(0) === '/' ? '' : '/') + url;
    url +=
      (url.indexOf('?') < 0 ? '?' : '&') +
      'company_id=' + enc(String(company)) +
      '&lang=' + enc(cfg.lang || 'zh') +
      (has(cfg.channelId) ? '&channel_id=' + enc(String(cfg.channelId)) : '');
    fetch(url, { credentials: 'omit' })
      .then((r) => (r.ok ? r.json() : {}))
      .then(apply, () => apply({}));
  }
  fallback = setTimeout(() => apply({}), FALLBACK_MS);
  autoOpen(cfg.autoOpen);
}

export function load(): void {
  const w = window as unknown as QvoWindow;
  if (w.__QVO_LOADED__) return;
  w.__QVO_LOADED__ = true;
  const d = document;
  let tag = d.currentScript as HTMLScriptElement | null;
  if (!tag || !tag.src) {
    tag = null;
    const all = d.getElementsByTagName('script');
    for (let i = 0; i < all.length && !tag; i++) if (all[i].src.indexOf('widget.js') >= 0) tag = all[i];
  }
  let origin = '';
  try {
    if (tag) origin = new URL(tag.src, location.href).origin;
  } catch (e) {
    origin = '';
  }
  if (!origin || origin === 'null') origin = location.origin;
  const go = (): void => boot(tag, origin);
  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', go);
  else setTimeout(go, 0);
}
