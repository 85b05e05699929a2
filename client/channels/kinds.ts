// The channel kinds with the texts the list and the editor show for each, and the list's pure rules.
import type { Channel, ChannelKind } from './api';

export interface KindInfo {
  value: ChannelKind;
  badge: string;
  line: string;
  card: string;
  cardDesc: string;
  icon: string;
  hint: string;
}

export const KINDS: readonly KindInfo[] = [
  { value: 'web', badge: 'Web', line: '网页 / App / SDK 接入', card: 'Web 网页', cardDesc: '官网客服 / App / SDK 接入', icon: 'W',
    hint: 'Web 网页渠道无需 AppID 与验签：复制「嵌入代码」到官网即可接入客服；也可直接访问 /chat 全屏聊天页' },
  { value: 'wechat_mp', badge: '公众号', line: '微信公众号', card: '微信公众号', cardDesc: '扫码关注自动回复', icon: '微',
    hint: '需在微信后台「服务器配置」填写回调地址与 Token' },
  { value: 'miniapp', badge: '微信小程序', line: '微信小程序客户端', card: '微信小程序', cardDesc: '客户端直接对话', icon: '小',
    hint: '需 AppID / AppSecret，客户端调用 /miniapp/message 直接对话；坐席回复走微信客服消息主动下发' },
  { value: 'miniapp_douyin', badge: '抖音小程序', line: '抖音小程序客户端', card: '抖音小程序', cardDesc: '抖音端内客服对话', icon: '抖',
    hint: '需抖音小程序 AppID / AppSecret，并在开放平台「消息推送客服」填写本页回调地址与 Token（消息数据格式选 JSON）：用户消息经回调进入对话引擎，坐席回复经客服消息主动下发' },
  { value: 'miniapp_alipay', badge: '支付宝小程序', line: '支付宝小程序客户端', card: '支付宝小程序', cardDesc: '支付宝端内客服对话', icon: '支',
    hint: '需支付宝小程序 AppID + 应用私钥（RSA2）+ 接口内容加密 AES 密钥（手机号一键授权解密用）；坐席回复同样走 /miniapp/messages 轮询' },
  { value: 'wecom', badge: '企业微信', line: '企业微信应用', card: '企业微信', cardDesc: '应用消息自动回复', icon: '企',
    hint: '需 CorpID / 应用 Secret / EncodingAESKey 三项' },
  { value: 'douyin', badge: '抖音私信', line: '抖音开放平台', card: '抖音私信', cardDesc: '私信自动进入引擎', icon: '讯',
    hint: '需在开放平台「事件订阅」填写回调地址与 Token' },
  { value: 'whatsapp', badge: 'WhatsApp', line: 'Meta Cloud API', card: 'WhatsApp', cardDesc: '海外客户即时消息', icon: 'Wa',
    hint: 'AppSecret 填 WhatsApp 永久访问令牌；回调地址与 Token 复制到 Meta App 的 Webhook 配置' },
  { value: 'facebook', badge: 'Facebook', line: 'Messenger 私信', card: 'Facebook', cardDesc: 'Messenger 私信', icon: 'Fb',
    hint: 'AppSecret 填主页访问令牌（Page Access Token）；回调地址与 Token 复制到 Meta Webhook' },
  { value: 'line', badge: 'LINE', line: 'LINE Messaging API', card: 'LINE', cardDesc: 'LINE 官方账号消息', icon: 'Ln',
    hint: 'aes_key 填 Channel Secret，AppSecret 填 Channel Access Token（LINE Developers 控制台获取）' },
  { value: 'email', badge: '邮件', line: 'IMAP / SMTP 邮箱', card: '邮件', cardDesc: 'IMAP 收信 / SMTP 回复', icon: '@',
    hint: 'AppSecret 填邮箱授权码；如使用自定义域名可填 SMTP 服务器。新邮件进统一工作台排队，人工回复经 SMTP 原路发送' },
  { value: 'ecommerce', badge: '电商平台', line: '订单平台店铺', card: '电商平台', cardDesc: '勾选订单平台已绑定店铺', icon: '商',
    hint: '电商渠道不需要平台凭证：在下方勾选「订单平台」已绑定的店铺即可。买家消息仍走店铺接入地址，但机器人 / 流程 / 知识分类 / 坐席分组均按本渠道配置执行' },
  { value: 'api', badge: 'API接口', line: '', card: 'API 接口', cardDesc: '开放接口推送消息入站', icon: 'API',
    hint: '通过开放接口把消息推入本渠道：用开放平台应用密钥（v2 AppID+Secret 或 v3 签名）鉴权，POST /api/openapi/channels/{渠道ID}/messages，参数 { visitor_id, content }。返回 AI 回复；人工接管时回复为空，用 GET /api/openapi/sessions/{会话ID}/messages 轮询坐席回复。无需在平台后台配置回调。' },
];

export const kindInfo = (value: string): KindInfo | undefined => KINDS.find((k) => k.value === value);
export const kindBadge = (value: string): string => kindInfo(value)?.badge ?? value;
export const kindLine = (value: string): string => kindInfo(value)?.line ?? '';
export const kindHint = (value: string): string => kindInfo(value)?.hint ?? '';

/** Channels whose name, AppID or id contains the trimmed, lower-cased query; all of them for an empty query. */
export function filterChannels(list: readonly Channel[], search: string): Channel[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter(
    (c) => (c.name || '').toLowerCase().includes(q) || (c.app_id || '').toLowerCase().includes(q) || String(c.id).includes(q),
  );
}

/** The token as its first eight characters and eight dots, or "-". */
export const maskToken = (token: string): string => (token ? `${token.slice(0, 8)}${'•'.repeat(8)}` : '-');

export interface NameLookups {
  bots: Map<number, string>;
  flows: Map<number, string>;
  groups: Map<number, string>;
  shops: Map<number, string>;
}

/** The binding chips of one channel in their fixed order; an unknown id shows as "#{id}". */
export function bindingChips(c: Channel, names: NameLookups): string[] {
  const name = (m: Map<number, string>, id: number) => m.get(id) ?? `#${id}`;
  return [
    ...(c.kb_categories ?? []).map((k) => `知识·${k}`),
    ...(c.bot_ids ?? []).map((id) => `机器人·${name(names.bots, id)}`),
    ...(c.flow_ids ?? []).map((id) => `流程·${name(names.flows, id)}`),
    ...(c.group_ids ?? []).map((id) => `分组·${name(names.groups, id)}`),
    ...(c.shop_ids ?? []).map((id) => `店铺·${name(names.shops, id)}`),
  ];
}
