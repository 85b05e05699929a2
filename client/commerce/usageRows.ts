// The usage rows of the billing page: used, limit, exceeded flag, bar share and an extra line.
import type { Summary } from './billingApi';

export interface UsageRow {
  label: string;
  used: number;
  limit: number;
  over: boolean;
  pct: number;
  extra: string;
}

function row(label: string, used: number | undefined, limit: number | undefined, overFlag: boolean | undefined, extra = ''): UsageRow {
  const u = used ?? 0;
  const l = limit ?? 0;
  const over = l > 0 && !!overFlag;
  return { label, used: u, limit: l, over, pct: l > 0 ? Math.min(100, Math.round((u / l) * 100)) : 0, extra };
}

export function usageRows(s: Summary): UsageRow[] {
  const u = s.usage ?? {};
  const o = s.over ?? {};
  let extra = '';
  if (u.session_credit) {
    extra = `对话加量包余额 ${u.session_credit} 次`;
    if (u.session_credit_left !== undefined) extra += `（本月还可抵扣 ${u.session_credit_left} 次）`;
  }
  return [
    row('月会话量', u.sessions, u.session_cap || u.max_sessions, o.sessions, extra),
    row('月消息数', u.messages, 0, false),
    row('坐席数', u.agents, u.max_agents, o.agents),
    row('渠道数', u.channels, u.max_channels, o.channels),
    row('知识库条目', u.kb, u.kb_limit, o.kb),
  ];
}
