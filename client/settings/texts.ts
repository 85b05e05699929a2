// Labels of the two language-switched sections of the "系统设置" page, and its fixed lists.
import type { Lang } from './settingsForm';

type Table = Record<string, { zh: string; en: string }>;

export const AI_TEXTS = {
  title: { zh: 'AI 设置', en: 'AI Settings' },
  autoReply: { zh: 'AI 自动应答', en: 'AI Auto-Reply' },
  autoReplyTip: {
    zh: '关闭后所有咨询将直接转人工（全人工模式）',
    en: 'When off, all inquiries go directly to human agents (full manual mode).',
  },
  missHandoff: { zh: '知识库未命中优先转人工', en: 'Human First on KB Miss' },
  missHandoffTip: {
    zh: '命中知识库直接回复；未命中时若有人在线转人工排队，无人在线才由 AI 大模型回复。关闭则未命中一律走 AI。',
    en: 'KB hits reply directly. On a miss, hand off to an online agent; only use the LLM when no agent is online. Turn off to always use AI on a miss.',
  },
  autoAccept: { zh: '唯一在线坐席自动接入', en: 'Auto-Accept with Sole Online Agent' },
  autoAcceptTip: {
    zh: '开启后，本租户恰好只有一位在线客服时，转人工会话直接接入该客服，无需客户等待、也无需坐席点「接入会话」；客服上线时也会自动接入此前积压的排队会话。有两位及以上在线客服或无人在线时仍按排队处理。默认开启。',
    en: 'When enabled and exactly one agent is online, handoffs connect immediately with no waiting or manual accept; pending queued sessions are also assigned when an agent comes online. With two or more online agents, or none, sessions stay in the queue. On by default.',
  },
  waitingIdleEnabled: { zh: '排队会话自动结束', en: 'Auto-Close Queued Sessions' },
  waitingIdleEnabledTip: {
    zh: '关闭后，本租户未接入的排队会话不会被超时自动结束（即使客户长期无新消息），已接入的人工会话仍按系统统一的 3 小时自动结束。默认开启。',
    en: 'When off, queued (not yet accepted) sessions of this tenant are never auto-closed on timeout, even with no new customer message. Active sessions still follow the global 3-hour rule. On by default.',
  },
  waitingIdle: { zh: '排队会话自动结束（分钟）', en: 'Auto-Close Queued Sessions (minutes)' },
  waitingIdleTip: {
    zh: '需先开启上方开关。未接入的排队会话，客户超过该分钟数没有新消息就自动结束；留空或填 0 = 使用系统默认 60 分钟。已接入的人工会话仍按系统统一的 3 小时。此配置只影响本租户，保存后下一轮扫描（5 分钟内）生效。',
    en: 'Requires the switch above. Queued (not yet accepted) sessions with no new customer message for this many minutes are closed automatically. Leave blank or 0 for the system default of 60 minutes. Active sessions keep the global 3-hour rule. Tenant-scoped; takes effect on the next scan (within 5 minutes).',
  },
  welcome: { zh: '欢迎语', en: 'Welcome Message' },
  welcomePh: { zh: '客户打开对话时显示', en: 'Shown when a customer opens the chat' },
  quick: { zh: '快捷问题（每行一个，最多 4 个）', en: 'Quick Questions (one per line, max 4)' },
  fallback: { zh: '兜底话术', en: 'Fallback Message' },
} satisfies Table;

export const WIDGET_TEXTS = {
  title: { zh: '客服窗口设置', en: 'Widget Settings' },
  tip: {
    zh: '适用于官网 / 自定义页面通过 JS 引入的悬浮客服窗口（qvo-chat-widget.js），保存后前端自动拉取生效。',
    en: 'For the floating chat widget embedded via JS on your website (qvo-chat-widget.js). Changes take effect on the frontend automatically after saving.',
  },
  secSize: { zh: '尺寸与位置', en: 'Size & Position' },
  width: { zh: '窗口宽度（px，300-520）', en: 'Widget width (px, 300-520)' },
  height: { zh: '窗口高度（px，360-800）', en: 'Widget height (px, 360-800)' },
  position: { zh: '悬浮位置', en: 'Position' },
  stage: { zh: '网页区域', en: 'Page area' },
  autoOpen: { zh: '自动弹窗延迟（秒，0=不自动打开）', en: 'Auto-open delay (sec, 0=off)' },
  offsetX: { zh: '水平边距（px，0-200）', en: 'Horizontal offset (px, 0-200)' },
  offsetY: { zh: '垂直边距（px，0-200）', en: 'Vertical offset (px, 0-200)' },
  embedTip: {
    zh: '嵌入页也可用 QVO_CONFIG 覆盖：logo 传图片 URL 或 emoji；position: "left"/"right"；autoOpen 传毫秒数。',
    en: 'Overridable via QVO_CONFIG: logo (image URL or emoji), position ("left"/"right"), autoOpen (milliseconds).',
  },
  secColor: { zh: '配色与图标', en: 'Colors & Icon' },
  preset: { zh: '配色方案（点击套用）', en: 'Color presets (click to apply)' },
  color: { zh: '主题色', en: 'Primary color' },
  bgColor: { zh: '窗口背景色', en: 'Window background' },
  icon: { zh: '浮动图标（选表情 / 上传图片 / 填 URL）', en: 'Launcher icon (pick emoji / upload image / paste URL)' },
  iconBuiltin: { zh: '内置', en: 'Built-in' },
  iconUpload: { zh: '上传自定义图标', en: 'Upload custom icon' },
  iconUploading: { zh: '上传中…', en: 'Uploading…' },
  iconPh: { zh: '或粘贴图片 URL', en: 'or paste an image URL' },
  iconTip: {
    zh: '支持点击下方表情、上传本地图片（PNG/JPG/GIF/WEBP，≤2MB）或填写图片 URL；留空用内置图标。上传图片存于本站，嵌入第三方站点时同样可正常显示。',
    en: 'Pick an emoji, upload a local image (PNG/JPG/GIF/WEBP, ≤2MB) or paste an image URL; leave blank for the built-in icon. Uploaded images are hosted here and work on third-party sites too.',
  },
  iconErrType: { zh: '仅支持 PNG / JPG / GIF / WEBP 图片', en: 'Only PNG / JPG / GIF / WEBP images are supported' },
  iconErrSize: { zh: '图片不能超过 2MB', en: 'Image must be under 2MB' },
  secText: { zh: '窗口文案（中 / 英）', en: 'Window Copy (ZH / EN)' },
  wTitle: { zh: '窗口标题', en: 'Widget title' },
  wTitlePh: { zh: 'Quelvo智能客服', en: 'Quelvo Support' },
  bubble: { zh: '悬浮气泡文案', en: 'Floating bubble text' },
  bubblePh: { zh: '在线咨询', en: 'Chat with us' },
  subtitle: { zh: '副标题（悬停提示）', en: 'Subtitle (hover hint)' },
  subtitlePh: { zh: 'AI 智能客服 · 7×24 在线', en: 'AI Customer Service · 24/7 Online' },
  quickLimit: { zh: '快捷问题显示数量（1-4）', en: 'Number of quick questions (1-4)' },
  quickLabel: { zh: '快捷问题区标签', en: 'Quick questions label' },
  quickLabelPh: { zh: '猜您想问', en: 'You may ask' },
  secLead: { zh: '留资与转人工', en: 'Lead Capture' },
  phoneVerify: { zh: '手机号 + 验证码留资', en: 'Phone + SMS code capture' },
  phoneVerifyTip: {
    zh: '开启时常驻显示留资条；关闭后界面更清爽，仅在客户点击「转人工」时弹出（转人工短信通知依赖手机号，请谨慎关闭）',
    en: 'When on, the capture bar is always visible; when off, it only pops up after the visitor taps "Agent" (SMS notification needs the phone number).',
  },
  previewTip: { zh: '实时预览（按比例缩放，点击悬浮球可展开/收起）', en: 'Live preview (scaled; click the launcher to expand/collapse)' },
  expand: { zh: '展开窗口', en: 'Expand' },
  collapse: { zh: '收起窗口', en: 'Collapse' },
  copy: { zh: '复制嵌入代码', en: 'Copy embed code' },
  copied: { zh: '已复制 ✓', en: 'Copied ✓' },
  copyTip: {
    zh: '代码已带租户 ID 与本页域名，粘贴到官网 body 末尾即可生效；更多参数（来源 / 标题 / 机器人 / 透明背景等）见「渠道管理 → Web 渠道 → 嵌入代码」。',
    en: 'The snippet carries your tenant ID and domain — paste it at the end of <body> on your site. More options (source / title / bot / transparent background) are listed in Channels → Web → Embed code.',
  },
} satisfies Table;

export type AiTextKey = keyof typeof AI_TEXTS;
export type WidgetTextKey = keyof typeof WIDGET_TEXTS;
export const aiText = (lang: Lang, key: AiTextKey): string => AI_TEXTS[key][lang];
export const widgetText = (lang: Lang, key: WidgetTextKey): string => WIDGET_TEXTS[key][lang];

export const COLOR_PRESETS = [
  { name: '默认蓝', primary: '#2563eb', background: '#ffffff' },
  { name: '科技紫', primary: '#7c3aed', background: '#faf5ff' },
  { name: '青翠绿', primary: '#059669', background: '#f0fdf4' },
  { name: '活力橙', primary: '#ea580c', background: '#fff7ed' },
  { name: '沉稳灰', primary: '#334155', background: '#f8fafc' },
] as const;

export const LAUNCHER_EMOJIS = ['💬', '🤖', '💁', '🙋', '🎧', '📞', '☎️', '👩‍💼', '🧑‍💼', '💼', '✨', '🤝'] as const;

export const POSITION_TIPS: Record<string, string> = {
  'top-left': '左上 / Top-left',
  'top-right': '右上 / Top-right',
  'bottom-left': '左下 / Bottom-left',
  'bottom-right': '右下 / Bottom-right',
};

export const COMPLIANCE = [
  { name: '转人工常驻入口', desc: '对话窗口始终可见转人工按钮，符合国标"转人工入口清晰"要求' },
  { name: '人机切换信息同步', desc: '客户已提供的信息自动带至人工坐席，无需重复描述' },
  { name: '对话全量留痕', desc: '所有 AI/人工对话永久留存，企业承担 AI 回复主体责任' },
  { name: '满意度评价闭环', desc: '会话结束自动触发评价，支持服务改进' },
  { name: '敏感词过滤', desc: '入站拦截 + 出站清洗，保障内容安全' },
  { name: '日志留存 ≥180 天', desc: '对话日志默认留存 6 个月，符合客户信息分级备份要求' },
] as const;
