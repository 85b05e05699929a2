// The channel editor's form model and its rules: defaults, filling from a stored channel, switching
// kinds, chip pickers, the save body and the unsaved-change snapshot.
import type { Channel, ChannelExtra, ChannelForm, ChannelKind, SaveBody, WidgetOverrides } from './api';
import { kindInfo } from './kinds';

export const defaultExtra = (): ChannelExtra => ({
  imap_host: '', smtp_host: '', imap_port: '', smtp_port: '', alipay_private_key: '', ssl: true,
});

export const defaultForm = (): ChannelForm => ({
  name: '', channel_type: 'wechat_mp', app_id: '', app_secret: '', aes_key: '', extra: defaultExtra(),
  kb_categories: [], bot_ids: [], flow_ids: [], group_ids: [], shop_ids: [],
});

export function formFromChannel(c: Channel): ChannelForm {
  const kind = (kindInfo(c.channel_type)?.value ?? 'web') as ChannelKind;
  return {
    name: c.name, channel_type: kind, app_id: c.app_id ?? '', app_secret: '', aes_key: '',
    extra: { ...defaultExtra(), ...(c.extra ?? {}) },
    kb_categories: [...(c.kb_categories ?? [])], bot_ids: [...(c.bot_ids ?? [])], flow_ids: [...(c.flow_ids ?? [])],
    group_ids: [...(c.group_ids ?? [])], shop_ids: [...(c.shop_ids ?? [])],
  };
}

/** A new kind empties the platform fields (and, unless it is e-commerce, the shops). */
export function switchKind(form: ChannelForm, kind: ChannelKind): void {
  if (form.channel_type === kind) return;
  form.channel_type = kind;
  form.app_id = '';
  form.app_secret = '';
  form.aes_key = '';
  if (kind !== 'ecommerce') form.shop_ids = [];
}

/** Removes a present value, appends an absent one (so a list keeps the order of picking). */
export function toggleIn<T>(list: T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

export const buildBody = (form: ChannelForm, overrides: WidgetOverrides): SaveBody => ({
  ...form, extra: { ...form.extra }, bot_id: 0, flow_id: 0, widget_config: { ...overrides },
});

export const snapshotOf = (form: ChannelForm, overrides: WidgetOverrides): string => JSON.stringify({ form, overrides });

export interface CredentialTexts {
  appIdLabel: string;
  appIdPlaceholder: string;
  aesLabel: string | null; // null: no second key input
  aesRequired: boolean;
  aesPlaceholder: [string, string]; // create, edit
  showSecret: boolean;
}

const CREDENTIALS: Partial<Record<ChannelKind, Omit<CredentialTexts, 'showSecret'>>> = {
  web: { appIdLabel: 'AppID', appIdPlaceholder: '无 AppID（Web 渠道无需配置）', aesLabel: null, aesRequired: false, aesPlaceholder: ['', ''] },
  wechat_mp: { appIdLabel: 'AppID（公众号）', appIdPlaceholder: 'AppID（公众号）', aesLabel: null, aesRequired: false, aesPlaceholder: ['', ''] },
  miniapp: { appIdLabel: 'AppID（微信小程序）', appIdPlaceholder: 'AppID（微信小程序，wx 开头）', aesLabel: null, aesRequired: false, aesPlaceholder: ['', ''] },
  miniapp_douyin: { appIdLabel: 'AppID（抖音小程序）', appIdPlaceholder: 'AppID（抖音小程序，tt 开头）', aesLabel: null, aesRequired: false, aesPlaceholder: ['', ''] },
  miniapp_alipay: {
    appIdLabel: 'AppID（支付宝小程序）', appIdPlaceholder: 'AppID（支付宝小程序，纯数字）',
    aesLabel: '接口内容加密 AES 密钥（手机号解密用，可空）', aesRequired: false,
    aesPlaceholder: ['开放平台「接口内容加密方式」中的 AES 密钥', '留空则不修改'],
  },
  wecom: {
    appIdLabel: '企业 ID（CorpID）', appIdPlaceholder: '企业 ID（CorpID）', aesLabel: 'EncodingAESKey', aesRequired: true,
    aesPlaceholder: ['企业微信随机生成的 43 位密钥', '留空则不修改（43位）'],
  },
  douyin: { appIdLabel: 'AppID（抖音开放平台）', appIdPlaceholder: 'AppID（抖音开放平台）', aesLabel: null, aesRequired: false, aesPlaceholder: ['', ''] },
  // Meta signs its callbacks with the Meta app's App Secret; it is kept in the second key.
  whatsapp: {
    appIdLabel: 'Phone Number ID', appIdPlaceholder: 'Phone Number ID（WhatsApp 业务号）',
    aesLabel: 'App Secret（Meta 应用密钥，Webhook 验签用）', aesRequired: false,
    aesPlaceholder: ['Meta 开发者后台「应用设置 → 基本」中的 App Secret', '留空则不修改'],
  },
  facebook: {
    appIdLabel: 'Page ID', appIdPlaceholder: 'Page ID（可空）',
    aesLabel: 'App Secret（Meta 应用密钥，Webhook 验签用）', aesRequired: false,
    aesPlaceholder: ['Meta 开发者后台「应用设置 → 基本」中的 App Secret', '留空则不修改'],
  },
  line: {
    appIdLabel: 'Channel ID（可空）', appIdPlaceholder: 'LINE Channel ID（可空）', aesLabel: 'Channel Secret', aesRequired: false,
    aesPlaceholder: ['LINE Developers 控制台的 Channel Secret', '留空则不修改'],
  },
  email: {
    appIdLabel: '客服邮箱', appIdPlaceholder: '客服邮箱地址（收信与发信）', aesLabel: 'SMTP 服务器（可空）', aesRequired: false,
    aesPlaceholder: ['如 smtp.example.com（可空，自动推导常见邮箱）', '留空则不修改'],
  },
};

export function credentialTexts(kind: ChannelKind): CredentialTexts | null {
  const c = CREDENTIALS[kind];
  return c ? { ...c, showSecret: kind !== 'miniapp_alipay' } : null;
}

export function secretPlaceholder(existing: boolean, kindChanged: boolean): string {
  if (existing && kindChanged) return '已切换类型：请填写新平台密钥（原密钥将清除）';
  return existing ? '留空则不修改' : '仅服务端可见，请妥善保管';
}

export interface WidgetKey {
  key: string;
  label: string;
  input: 'text' | 'number' | 'color' | 'select' | 'checkbox';
  placeholder?: string;
}

export const WIDGET_KEYS: readonly WidgetKey[] = [
  { key: 'title', label: '窗口标题', input: 'text', placeholder: '智能客服' },
  { key: 'subtitle', label: '窗口副标题', input: 'text', placeholder: '在线，通常几分钟内回复' },
  { key: 'bubble_text', label: '悬浮图标提示', input: 'text', placeholder: '在线客服' },
  { key: 'quick_label', label: '快捷问题标签', input: 'text', placeholder: '猜您想问' },
  { key: 'quick_limit', label: '快捷问题条数', input: 'number', placeholder: '1-4' },
  { key: 'width', label: '窗口宽度 px', input: 'number', placeholder: '300-520' },
  { key: 'height', label: '窗口高度 px', input: 'number', placeholder: '360-800' },
  { key: 'primary_color', label: '主题色', input: 'color' },
  { key: 'bg_color', label: '窗口背景色', input: 'text', placeholder: '#ffffff 或 transparent' },
  { key: 'launcher_icon', label: '悬浮图标', input: 'text', placeholder: 'emoji 或图片 URL' },
  { key: 'position', label: '悬浮位置', input: 'select' },
  { key: 'offset_x', label: '距边缘水平 px', input: 'number', placeholder: '沿用全局' },
  { key: 'offset_y', label: '距边缘垂直 px', input: 'number', placeholder: '沿用全局' },
  { key: 'auto_open', label: '自动弹窗延迟（秒）', input: 'number', placeholder: '0 = 不自动打开' },
  { key: 'phone_verify', label: '手机号留资条常驻', input: 'checkbox' },
];

export const POSITIONS: readonly [string, string][] = [
  ['bottom-right', '右下'], ['bottom-left', '左下'], ['top-right', '右上'], ['top-left', '左上'],
];

export const VERIFY_KINDS: readonly string[] = ['wechat_mp', 'miniapp', 'miniapp_douyin', 'miniapp_alipay'];
