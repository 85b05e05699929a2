// The admin console menu: six groups, filtered by role and tenant flags.

export type GroupFlag = 'super' | 'channel';
export type ItemFlag = 'pay';

export interface MenuItem {
  /** Full route path, e.g. "/admin/agents". */
  path: string;
  label: string;
  flag?: ItemFlag;
}

export interface MenuGroup {
  key: string;
  short: string;
  title: string;
  flag?: GroupFlag;
  items: MenuItem[];
}

function items(list: [string, string, ItemFlag?][]): MenuItem[] {
  return list.map(([path, label, flag]) => (flag ? { path: `/admin/${path}`, label, flag } : { path: `/admin/${path}`, label }));
}

export const MENU: readonly MenuGroup[] = [
  { key: 'overview', short: '概览', title: '总览', items: items([['dashboard', '数据看板'], ['bi', 'BI 智能报表']]) },
  {
    key: 'ai',
    short: '智能',
    title: '智能客服',
    items: items([
      ['knowledge', '知识库'],
      ['knowledge-categories', '知识分类'],
      ['template-market', '模板市场'],
      ['intents', '意图识别'],
      ['bots', '机器人路由'],
      ['flows', '流程编辑'],
      ['suggestions', '知识优化'],
    ]),
  },
  {
    key: 'ops',
    short: '运营',
    title: '客户运营',
    items: items([
      ['logs', '对话日志'],
      ['transfer-rules', '转人工合规'],
      ['quality', '会话质检'],
      ['customers', '客户中心'],
      ['deals', '成交客户'],
      ['channels', '渠道接入'],
      ['platforms', '订单平台'],
      ['orders', '电商订单'],
      ['products', '选品管理'],
      ['voice-calls', '通话记录'],
      ['groups', '坐席分组'],
      ['agents', '座席管理'],
      ['quick-replies', '快捷回复'],
      ['tickets', '工单管理'],
    ]),
  },
  {
    key: 'sys',
    short: '系统',
    title: '系统配置',
    items: items([
      ['openplatform', '开放平台'],
      ['webhooks', 'Webhook 通知'],
      ['sms', '短信设置'],
      ['payments', '支付设置', 'pay'],
      ['plan-store', '套餐中心'],
      ['settings', '系统设置'],
      ['billing', '套餐与用量'],
    ]),
  },
  {
    key: 'platform',
    short: '平台',
    title: '平台管理（SaaS）',
    flag: 'super',
    items: items([
      ['tenants', '租户管理'],
      ['plans', '套餐管理'],
      ['usage', '用量与开票'],
      ['channel-review', '渠道提现审核'],
      ['template-review', '模板上架审核'],
      ['site', '官网内容'],
    ]),
  },
  { key: 'channel', short: '渠道', title: '渠道商管理', flag: 'channel', items: items([['channel-agent', '渠道工作台']]) },
];

export interface MenuFlags {
  /** The signed-in role is `superadmin`. */
  super: boolean;
  /** The tenant is a reseller. */
  channel: boolean;
  /** Payment settings are visible to the tenant. */
  pay: boolean;
}

/** Tenant flags from GET /billing/usage; a failed call (null) leaves both off. */
export function tenantFlags(usage: { is_channel?: unknown; pay_settings_visible?: unknown } | null): Pick<MenuFlags, 'channel' | 'pay'> {
  if (!usage) return { channel: false, pay: false };
  return { channel: Boolean(usage.is_channel), pay: usage.pay_settings_visible !== false };
}

/** Each group's items whose flag is met, then the groups whose flag is met and that keep an item. */
export function visibleMenu(flags: MenuFlags, menu: readonly MenuGroup[] = MENU): MenuGroup[] {
  return menu
    .map((g) => ({ ...g, items: g.items.filter((i) => !i.flag || flags[i.flag]) }))
    .filter((g) => (!g.flag || flags[g.flag]) && g.items.length > 0);
}

/**
 * Title of a path: the label of the visible item with that path, else of any menu item with it (a page
 * opened by its address while its entry is hidden), else the path's last segment.
 */
export function titleOf(path: string, menu: readonly MenuGroup[]): string {
  for (const g of [...menu, ...MENU]) for (const i of g.items) if (i.path === path) return i.label;
  const segments = path.split('/').filter(Boolean);
  return segments.length ? segments[segments.length - 1] : path;
}

/** Key of the visible group holding the path, or undefined. */
export function groupOf(path: string, menu: readonly MenuGroup[]): string | undefined {
  return menu.find((g) => g.items.some((i) => i.path === path))?.key;
}
