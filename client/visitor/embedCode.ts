// Ready-made code that the integration help hands to a site owner.
import { embedText as text } from './embedTexts';

export interface EmbedContext {
  origin: string;
  hostname: string;
  params: URLSearchParams;
  lang: string;
}

export function embedTenant(params: URLSearchParams): string {
  const raw = params.get('company') || params.get('company_id') || '';
  return /^\d+$/.test(raw) ? raw : '1';
}

export function embedChannel(params: URLSearchParams): number {
  const n = Number(params.get('channel_id'));
  return Number.isInteger(n) && n > 0 ? n : 0;
}

/** "{origin}/chat?source=…&company=…" plus further parameters joined the same way. */
export function embedChatAddress(ctx: EmbedContext, extra: [string, string][] = []): string {
  const source = encodeURIComponent(ctx.params.get('source') || ctx.hostname);
  const parts = [`source=${source}`, `company=${embedTenant(ctx.params)}`, ...extra.map(([k, v]) => `${k}=${v}`)];
  return `${ctx.origin}/chat?${parts.join('&')}`;
}

const q = (s: string): string => JSON.stringify(s);

/** The optional overrides of window.QVO_CONFIG, commented out, as every launcher snippet lists them. */
export const EMBED_OVERRIDE_LINES: readonly string[] = [
  '    // accentColor: "#2563eb", // 悬浮按钮主题色',
  '    // bgColor: "#ffffff", // 窗口背景色，"transparent" 透出页面底色',
  '    // position: "bottom-right", // bottom-right|bottom-left|top-right|top-left',
  '    // offsetX: 24, offsetY: 24, // 距边缘 px（0-200）',
  '    // logo: "🤖", // 悬浮图标：emoji/文字 或 图片 URL',
  '    // bubbleText: "在线客服", // 悬浮图标悬停提示文案',
  '    // autoOpen: 0, // 自动弹窗延迟毫秒，0 = 不自动打开',
];

export function launcherCode(ctx: EmbedContext): string {
  const t = (k: string) => text(ctx.lang, k);
  const channel = embedChannel(ctx.params);
  const channelLine =
    channel > 0
      ? `    channelId: ${channel}, // ${t('embedNoChannelHint')}`
      : `    // channelId: 17, // ${t('embedNoChannel')}`;
  return [
    '<script>',
    '  window.QVO_CONFIG = {',
    `    chatUrl: ${q(embedChatAddress(ctx))},`,
    `    companyId: ${embedTenant(ctx.params)}, // ${t('embedNoCompany')}`,
    channelLine,
    '    // 可选覆盖项（不填则跟随「系统设置 - 客服窗口设置」）；下方各项已带逗号，取消注释即生效：',
    ...EMBED_OVERRIDE_LINES,
    '  };',
    '</script>',
    `<script src=${q(ctx.origin + '/widget.js')}></script>`,
  ].join('\n');
}

export function iframeCode(ctx: EmbedContext): string {
  const src = embedChatAddress(ctx, [
    ['embed', '1'],
    ['transparent', '1'],
  ]);
  return (
    `<iframe src=${q(src)} title="客服窗口" allow="microphone; camera; autoplay; fullscreen" ` +
    `allowtransparency="true" style="width:100%;height:100vh;border:0;"></iframe>`
  );
}

export function exampleCode(ctx: EmbedContext): string {
  const channel = embedChannel(ctx.params);
  const chatUrl = embedChatAddress(ctx, [
    ['bot_id', '1'],
    ['title', encodeURIComponent('商城客服')],
  ]);
  return [
    `<script src=${q(ctx.origin + '/widget.js')}></script>`,
    '<script>',
    '  window.QVO_CONFIG = {',
    `    chatUrl: ${q(chatUrl)},`,
    `    companyId: ${embedTenant(ctx.params)}${channel > 0 ? ',' : ''}`,
    ...(channel > 0 ? [`    channelId: ${channel}`] : []),
    '  };',
    '</script>',
  ].join('\n');
}

export const PARAM_ROWS: { name: string; label: string; desc: string }[] = [
  { name: 'company', label: 'pCompany', desc: 'pCompanyD' },
  { name: 'source', label: 'pSource', desc: 'pSourceD' },
  { name: 'channelId', label: 'pChannel', desc: 'pChannelD' },
  { name: 'bot_id', label: 'pBot', desc: 'pBotD' },
  { name: 'title', label: 'pTitle', desc: 'pTitleD' },
  { name: 'customer_name', label: 'pName', desc: 'pNameD' },
  { name: 'customer_phone', label: 'pPhone', desc: 'pPhoneD' },
  { name: 'bg', label: 'pBg', desc: 'pBgD' },
  { name: 'transparent', label: 'pTp', desc: 'pTpD' },
  { name: 'embed', label: 'pEmbed', desc: 'pEmbedD' },
  { name: 'phone_verify', label: 'pPv', desc: 'pPvD' },
  { name: 'utm_source / utm_medium / utm_campaign', label: 'pUtm', desc: 'pUtmD' },
];

/** Writes to the clipboard; when that is refused, copies through a temporary text field. Never throws. */
export async function copyText(code: string, doc: Document = document): Promise<void> {
  try {
    await navigator.clipboard.writeText(code);
    return;
  } catch {
    /* refused: fall back */
  }
  try {
    const field = doc.createElement('textarea');
    field.value = code;
    field.setAttribute('readonly', '');
    field.style.cssText = 'position:fixed;top:-1000px;opacity:0';
    doc.body.appendChild(field);
    field.select();
    doc.execCommand('copy');
    field.remove();
  } catch {
    /* silent, as the button still reads "copied" */
  }
}
