// Channel kinds and keyword text of the bots page, kept apart from the page so they can be tested alone.

export interface ChannelKind {
  key: string;
  label: string;
  description: string;
  icon: string;
}

export const CHANNEL_KINDS: readonly ChannelKind[] = [
  { key: 'web', label: 'Web', description: '网页 / SDK 接入', icon: 'W' },
  { key: 'wechat_mp', label: '公众号', description: '扫码关注自动回复', icon: '微' },
  { key: 'miniapp', label: '微信小程序', description: '客户端直接对话', icon: '小' },
  { key: 'miniapp_douyin', label: '抖音小程序', description: '抖音端内对话', icon: '抖' },
  { key: 'miniapp_alipay', label: '支付宝小程序', description: '支付宝端内对话', icon: '支' },
  { key: 'douyin', label: '抖音', description: '私信自动进入', icon: '讯' },
  { key: 'wecom', label: '企业微信', description: '应用消息自动回复', icon: '企' },
];

/** A kind outside the table shows as its key, with "?" and no description. */
export function channelKind(key: string): ChannelKind {
  return CHANNEL_KINDS.find((c) => c.key === key) ?? { key, label: key, description: '', icon: '?' };
}

/** One keyword per line, trimmed, empty lines dropped (duplicates kept). */
export const parseBotKeywords = (text: string): string[] =>
  text
    .split('\n')
    .map((k) => k.trim())
    .filter((k) => k.length > 0);

/** A click removes the kind when chosen, else appends it: the list keeps the order of the clicks. */
export const toggleChannel = (list: string[], key: string): string[] =>
  list.includes(key) ? list.filter((k) => k !== key) : [...list, key];

/** Local search: name or description contains the text (plain substring, no trimming). */
export const botMatches = (bot: { name: string; description: string }, text: string): boolean =>
  bot.name.includes(text) || bot.description.includes(text);
