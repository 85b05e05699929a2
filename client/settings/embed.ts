// The embed code of the "系统设置" page and the geometry of its live preview.
import { EMBED_OVERRIDE_LINES } from '../visitor/embedCode';
import type { Position } from './settingsForm';

/**
 * The snippet a site owner pastes: the widget script of the service's public address (never the page's own
 * origin, which is qvo://app inside the desktop host) with the tenant in the chat address.
 */
export function settingsEmbedCode(origin: string, tenant: number): string {
  const base = origin.replace(/\/+$/, '');
  return [
    `<script src="${base}/widget.js"></script>`,
    '<script>',
    '  window.QVO_CONFIG = {',
    `    chatUrl: "${base}/chat?company=${tenant}",`,
    `    companyId: ${tenant},   // 租户 ID，缺省按 chatUrl 上的 company 参数`,
    '    // 可选覆盖项（不填则跟随本页「客服窗口设置」）；下方各项已带逗号，取消注释即生效：',
    ...EMBED_OVERRIDE_LINES,
    '  };',
    '</script>',
  ].join('\n');
}

export const PREVIEW_SCALE = 0.6;

export interface PreviewInput {
  width: number;
  height: number;
  position: Position;
  offsetX: number | null;
  offsetY: number | null;
}

export interface PreviewBox {
  stageHeight: number;
  panel: Record<string, string>;
  launcher: Record<string, string>;
}

const scaled = (n: number): number => Math.round(n * PREVIEW_SCALE);
const finite = (v: number | null | undefined, fallback: number): number =>
  v === null || v === undefined || !Number.isFinite(Number(v)) ? fallback : Number(v);

/** Where the scaled panel and launcher sit on the preview stage. */
export function previewBox(input: PreviewInput): PreviewBox {
  const w = scaled(finite(input.width, 368));
  const h = scaled(finite(input.height, 520));
  const x = scaled(finite(input.offsetX, 0));
  const y = scaled(finite(input.offsetY, 0));
  const top = input.position.startsWith('top');
  const left = input.position.endsWith('left');
  const side = left ? 'left' : 'right';
  const panel: Record<string, string> = { width: `${w}px`, height: `${h}px`, [side]: `${x}px` };
  panel[top ? 'top' : 'bottom'] = `${y + (top ? 46 : 58)}px`;
  const launcher: Record<string, string> = { [side]: `${x}px`, [top ? 'top' : 'bottom']: `${y}px` };
  return { stageHeight: h + 70, panel, launcher };
}

/** Quick-question chips of the preview: the limit clamped to 0–4. */
export function previewChips(limit: number | null): string[] {
  const n = Math.max(0, Math.min(4, Math.floor(finite(limit, 0))));
  return Array.from({ length: n }, (_, i) => `问题 ${i + 1}`);
}

/**
 * The service's public address for code pasted into other sites: the service's own setting when the
 * settings carry one, else the service address of this client, else (a browser on the service's own
 * origin) the page's origin.
 */
export function publicAddress(settingValue: unknown, service: string, pageOrigin: string): string {
  const configured = typeof settingValue === 'string' ? settingValue.trim() : '';
  if (/^https?:\/\/[^/]+/i.test(configured)) return configured.replace(/\/+$/, '');
  return (service || pageOrigin).replace(/\/+$/, '');
}
