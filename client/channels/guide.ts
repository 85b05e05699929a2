// The texts of the list's guide panel and of the embed dialog's parameter tables.

export const DOUYIN_DEV_SITE = 'https://developer.open-douyin.com';
export const META_DEV_SITE = 'https://developers.facebook.com';

export interface GuideItem {
  title: string;
  text: string;
}

export const GUIDE: readonly GuideItem[] = [
  { title: '微信公众号', text: '在公众号后台「设置与开发 → 基本配置 → 服务器配置」中填写回调地址与 Token（即表格中的 Token），消息加解密方式选「明文模式」；启用后用户发消息即自动进入对话引擎。' },
  { title: '小程序（微信 / 抖音 / 支付宝）', text: '三端共用一组接口：填入对应平台的 AppID / 密钥后，客户端用 GET /api/channels/{id}/miniapp/code2session?code=xxx 换取 openid（微信 wx.login / 抖音 tt.login / 支付宝 my.getAuthCode）， 再调用 POST /api/channels/{id}/miniapp/message（body：openid + content）对话。\n微信小程序：AppID / AppSecret，坐席回复经微信客服消息主动下发；抖音小程序：tt 开头的 AppID / AppSecret，在开放平台「消息推送客服」填写本页「回调地址」与 Token（消息数据格式选 JSON），用户消息经回调进入对话引擎、坐席回复经客服消息主动下发；支付宝小程序：AppID + 应用私钥（RSA2）+ 接口内容加密 AES 密钥（手机号一键授权解密用），坐席回复由客户端用 GET /api/channels/{id}/miniapp/messages?openid=&after= 轮询增量拉取。' },
  { title: '企业微信', text: '企业微信管理后台「应用管理 → 自建 → 创建应用」，在「接收消息 → 设置API接收」中填写回调地址、Token 与 EncodingAESKey；AppID 填企业 ID（CorpID）、AppSecret 填应用 Secret、EncodingAESKey 随机生成后填入。启用后企业成员向应用发消息即自动进入对话引擎。' },
  { title: '抖音私信', text: `抖音开放平台（${DOUYIN_DEV_SITE}）创建应用并开通「私信消息」能力（scope：im.message.send / im.message.receive），在「开发配置 → 事件订阅」填写回调地址与 Token，订阅私信消息事件；用户私信自动进入对话引擎，回复经抖音 API 发送。` },
  { title: 'WhatsApp / Facebook', text: `在 Meta 开发者后台（${META_DEV_SITE}）创建应用并开通 WhatsApp / Messenger 能力，将「回调地址与 Token」填到 Meta App 的 Webhook 配置（订阅 messages 事件）；凭证填入本页后保存即可接收海外客户消息，回复自动经官方 API 发送。` },
  { title: 'LINE', text: '在 LINE Developers Console 创建 Messaging API 渠道并获取 Channel Secret / Channel Access Token，回调地址填到 LINE 后台「Webhook URL」；消息回调自动验签（HMAC-SHA256），回复经 Reply/Push API 发送。' },
  { title: '邮件', text: '填入客服邮箱与授权码，系统定时收取新邮件进入统一工作台排队，坐席回复自动原路发回；如需自定义域名邮箱可填 SMTP/IMAP 服务器（常见邮箱自动推导）。支持 Mailgun / Cloudflare Email Routing 等网关转发触发 AI 自动应答（POST /api/channels/{id}/email/relay）。' },
  { title: 'Web 网页', text: '无需 AppID 与验签：在「Web 网页」渠道行点击嵌入代码，把悬浮客服组件粘贴到官网 body 末尾即可接入；也支持 iframe 内嵌或直接访问聊天页 /chat。访客消息自动进入统一工作台排队，坐席端可见渠道名与来源。' },
  { title: '启用 / 停用', text: '「停用」渠道后将立即停止消息接入与自动回复：公众号/企微/抖音/LINE/Meta 回调与邮件轮询不再进入对话引擎（历史会话保留）。公众号/企微/抖音的 URL 验签仍可用，方便重新启用前先在平台侧完成配置。' },
];

export const CHAT_PARAMS: readonly [string, string, string][] = [
  ['company', 'company=3', '租户 ID（多租户隔离；缺省取后端默认租户）'],
  ['source', 'source=官网', '来源渠道标识，坐席工作台显示为来源标签；缺省用当前页面 URL'],
  ['title', 'title=售前咨询', '聊天窗口标题，缺省用系统默认标题'],
  ['customer_name', 'customer_name=张三', '预填访客姓名（中文需 URL 编码），便于坐席识别'],
  ['customer_phone', 'customer_phone=13800138000', '预填手机号，用于人工通知与回呼'],
  ['bg', 'bg=%23ffffff', '聊天页背景色，# 需编码为 %23；bg=transparent 为全透明'],
  ['transparent', 'transparent=1', '背景透明透出宿主页面（iframe 内嵌默认开启）；0 = 恢复系统渐变'],
  ['embed', 'embed=1', '聊天卡片铺满 iframe，去掉留白与圆角；0 = 居中卡片'],
  ['phone_verify', 'phone_verify=0', '0 = 不常驻留资条，仅点「转人工」时弹出；1 = 常驻（默认）'],
  ['bot_id', 'bot_id=2', '指定接待机器人，缺省按渠道与关键词路由'],
  ['utm_source / utm_medium / utm_campaign', 'utm_source=baidu', '推广归因参数，随会话落库供统计'],
];

export const WIDGET_PARAMS: readonly [string, string, string][] = [
  ['chatUrl', '"https://域名/chat"', '聊天页地址（必填），建议带 company 与 source 参数'],
  ['companyId', '3', '租户 ID，用于拉取后台「客服窗口设置」'],
  ['channelId', '4', '渠道 ID：叠加该渠道「客服窗口设置」的覆盖项，未覆盖项仍回落全局'],
  ['configUrl', '"/api/chat/widget-config"', '配置接口地址，缺省由 chatUrl 推导同源地址'],
  ['accentColor', '"#2563eb"', '悬浮按钮主题色（优先级高于后台配置）'],
  ['bgColor', '"#ffffff"', '窗口背景色；"transparent" 透出页面底色'],
  ['position', '"bottom-right"', 'bottom-right | bottom-left | top-right | top-left（兼容 right/left）'],
  ['offsetX / offsetY', '24', '距边缘的水平 / 垂直边距 px（0-200）'],
  ['logo', '"🤖"', '悬浮图标：emoji/文字 或 图片 URL，空 = 内置图标'],
  ['bubbleText', '"在线客服"', '悬浮图标的悬停提示文案'],
  ['autoOpen', '2500', '自动弹窗延迟毫秒，0 或省略 = 不自动打开'],
];
