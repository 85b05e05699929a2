// The two embed snippets of a web channel (floating widget and iframe), built from the service's
// public address so that they work when pasted into another site.

export interface EmbedState {
  origin: string; // the public address serving /chat and /widget.js
  company: number; // tenant id, 0 when unknown
  channelId: number; // 0 when none
  channelName: string;
  transparent: boolean;
  height: number | string | null;
}

export const sourceOf = (name: string): string => name || 'web';

export function chatAddress(s: EmbedState, extra: string[] = []): string {
  const parts = [`source=${encodeURIComponent(sourceOf(s.channelName))}`];
  if (s.company) parts.push(`company=${s.company}`);
  return `${s.origin.replace(/\/+$/, '')}/chat?${[...parts, ...extra].join('&')}`;
}

/** Display width of a text: CJK and other wide characters count as two columns. */
function displayWidth(text: string): number {
  let w = 0;
  for (const ch of text) w += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]|[\u{1f300}-\u{1faff}]/u.test(ch) ? 2 : 1;
  return w;
}

const COMMENT_COLUMN = 41;
const EXAMPLES: readonly [string, string][] = [
  ['accentColor: "#2563eb",', '悬浮按钮主题色'],
  ['bgColor:     "#ffffff",', '窗口背景色，"transparent" 透出页面底色'],
  ['position:    "bottom-right",', 'bottom-right|bottom-left|top-right|top-left'],
  ['offsetX: 24, offsetY: 24,', '距边缘 px（0-200）'],
  ['logo:        "🤖",', '悬浮图标：emoji/文字 或 图片 URL'],
  ['bubbleText:  "在线客服",', '悬浮图标悬停提示文案'],
  ['autoOpen: 0', '自动弹窗延迟毫秒，0 = 不自动打开'],
];

function exampleLine([code, comment]: readonly [string, string]): string {
  const head = `    // ${code}`;
  const pad = Math.max(1, COMMENT_COLUMN - 1 - displayWidth(head));
  return `${head}${' '.repeat(pad)}// ${comment}`;
}

export function widgetSnippet(s: EmbedState): string {
  const lines = ['<script>', '  window.QVO_CONFIG = {', `    chatUrl: "${chatAddress(s)}",`];
  if (s.company) lines.push(`    companyId: ${s.company},   // 租户 ID，缺省按 chatUrl 上的 company 参数`);
  if (s.channelId) lines.push(`    channelId: ${s.channelId},    // 渠道 ID，按该渠道的客服窗口设置覆盖`);
  lines.push('    // 可选覆盖项（不填则跟随「系统设置 - 客服窗口设置」）；下方各项已带逗号，取消注释即生效：');
  lines.push(...EXAMPLES.map(exampleLine));
  lines.push('  };', '</script>', `<script src="${s.origin.replace(/\/+$/, '')}/widget.js"></script>`);
  return lines.join('\n');
}

export function iframeHeight(value: number | string | null): number {
  const n = Number(value);
  if (value === null || value === '' || !Number.isFinite(n) || n === 0) return 600;
  return Math.min(2000, Math.max(320, Math.round(n)));
}

export function iframeSnippet(s: EmbedState): string {
  const extra = ['embed=1', ...(s.transparent ? ['transparent=1'] : [])];
  return [
    '<iframe',
    `  src="${chatAddress(s, extra)}"`,
    '  title="客服窗口"',
    '  allow="microphone; camera; autoplay; fullscreen"',
    '  allowtransparency="true"',
    `  style="width:100%;height:${iframeHeight(s.height)}px;min-height:320px;border:0;"></iframe>`,
  ].join('\n');
}
