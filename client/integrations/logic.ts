// Pure rules of the integration pages: webhook health and header checks, request samples of the
// documentation, the usage bar. Kept apart from the views so tests call them directly.
import type { Delivery, DocItem, Webhook } from './api';

export const DEFAULT_EVENTS: [string, string][] = [
  ['session.created', '会话开始'],
  ['session.closed', '会话结束'],
  ['message.received', '收到客户消息'],
  ['agent.replied', '坐席回复客户'],
  ['transfer.created', '转人工'],
  ['ticket.created', '工单创建'],
  ['ticket.updated', '工单变更'],
  ['ticket.closed', '工单关闭'],
  ['knowledge.missed', '知识库未命中'],
  ['flow.approval.pending', '流程审批挂起'],
  ['flow.approval.done', '流程审批完成'],
  ['csat.submitted', '满意度评价'],
];

export function eventLabel(code: string, events: { code: string; label: string }[]): string {
  return events.find((e) => e.code === code)?.label ?? code;
}

export interface Health {
  label: string;
  tone: 'red' | 'green' | 'grey';
  note: string;
}

export function webhookHealth(w: Pick<Webhook, 'active' | 'fail_count' | 'disabled_reason' | 'last_error' | 'last_status'>): Health {
  let label: string;
  if (w.disabled_reason) label = '熔断停用';
  else if (w.active) label = w.fail_count ? `不稳定(失败${w.fail_count})` : '启用';
  else label = '停用';
  const tone: Health['tone'] = w.active ? (w.fail_count >= 3 ? 'red' : 'green') : 'grey';
  const note = w.disabled_reason || w.last_error || (w.last_status ? `最近 HTTP ${w.last_status}` : '');
  return { label, tone, note };
}

/** The custom header text as an object, or the error to show. */
export function parseHeaders(text: string): { headers: Record<string, string> } | { error: string } {
  if (!text.trim()) return { headers: {} };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { error: e instanceof Error && e.message ? e.message : 'JSON 格式错误' };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { error: '须为 JSON 对象' };
  for (const key of Object.keys(value)) {
    if (key.toLowerCase().startsWith('x-quelvo-')) return { error: `不可覆盖平台保留头 ${key}` };
  }
  return { headers: value as Record<string, string> };
}

export function deliveryOk(d: Pick<Delivery, 'status_code'>): boolean {
  const s = d.status_code ?? 0;
  return s >= 200 && s < 300;
}

/** "MM-DD HH:MM:SS" of a service time. */
export function logTime(text: string): string {
  return (text || '').replace('T', ' ').slice(5, 19);
}

export function usagePercent(count: number, limit: number): number {
  return Math.min(100, Math.round((count / Math.max(1, limit)) * 100));
}

/** The service root for samples: the client's base address made absolute, without its trailing /api. */
export function serviceRoot(baseUrl: string, origin: string): string {
  const absolute = /^https?:\/\//i.test(baseUrl) ? baseUrl : origin.replace(/\/$/, '') + (baseUrl.startsWith('/') ? '' : '/') + baseUrl;
  return absolute.replace(/\/+$/, '').replace(/\/api$/, '');
}

export function sampleUrl(root: string, item: Pick<DocItem, 'path' | 'params'>): string {
  let path = item.path;
  for (const p of item.params.filter((x) => x.in === 'path')) path = path.split(`{${p.name}}`).join(p.sample ?? '');
  const query = item.params
    .filter((p) => p.in === 'query' && p.sample)
    .map((p) => `${p.name}=${encodeURIComponent(p.sample)}`)
    .join('&');
  return root + path + (query ? `?${query}` : '');
}

export function curlSample(root: string, item: DocItem, appId: string): string {
  const url = sampleUrl(root, item);
  const lines = [`curl -X ${item.method} "${url}" \\`, `  -H "X-App-Id: ${appId}" \\`, `  -H "X-App-Secret: <App Secret>"`];
  if (item.body) {
    lines[2] += ' \\';
    lines.push(`  -H "Content-Type: application/json" \\`, `  -d '${JSON.stringify(item.body)}'`);
  }
  return lines.join('\n');
}

export function pythonSample(root: string, item: DocItem, appId: string): string {
  const call = item.body
    ? `resp = requests.${item.method.toLowerCase()}(url, headers=headers, json=${JSON.stringify(item.body)})`
    : `resp = requests.${item.method.toLowerCase()}(url, headers=headers)`;
  return [
    'import requests',
    '',
    `url = "${sampleUrl(root, item)}"`,
    `headers = {"X-App-Id": "${appId}", "X-App-Secret": "<App Secret>"}`,
    call,
    'print(resp.status_code, resp.json())',
  ].join('\n');
}

/** The one-line call of the credential dialog. */
export function credentialSample(root: string, appId: string, secret: string, sandbox: boolean): string {
  const body = JSON.stringify({ order_no: sandbox ? 'SB202609030001' : 'O202601010001' });
  return `curl -X POST "${root}/api/openapi/orders/query" -H "X-App-Id: ${appId}" -H "X-App-Secret: ${secret}" -H "Content-Type: application/json" -d '${body}'`;
}

export const SMS_TYPES: Record<string, string> = { verification: '验证码', notification: '通知', marketing: '营销' };

export function smsTypeLabel(type: string): string {
  return type ? (SMS_TYPES[type] ?? type) : '-';
}

/** Variables of an SMS template: a list, or JSON text of a list, of {key, name}; anything else counts as none. */
export function templateVariables(list: unknown): { key: string; name: string }[] {
  let value = list;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter((v): v is { key: unknown; name: unknown } => !!v && typeof v === 'object')
    .map((v) => ({ key: String(v.key ?? ''), name: String(v.name ?? '') }));
}

export const CALL_STATUSES = ['进行中', '分析中', '已完成', '分析失败'];

export const CALL_STATES: Record<string, [string, string]> = {
  ringing: ['响铃', 'plain'],
  greeting: ['欢迎语', 'plain'],
  ivr_menu: ['IVR 导航', 'warning'],
  ai_chat: ['AI 应答', 'green'],
  bridge_agent: ['转人工', 'red'],
  ended: ['已结束', 'grey'],
};

export function callStateLabel(state: string | null | undefined): string {
  if (!state) return '—';
  return CALL_STATES[state]?.[0] ?? state;
}

export function callDuration(seconds: number | null | undefined): string {
  if (!seconds) return '—';
  return `${Math.floor(seconds / 60)}分${seconds % 60}秒`;
}

export function scoreTone(score: number | null | undefined): 'good' | 'mid' | 'bad' | '' {
  if (score === null || score === undefined) return '';
  return score >= 85 ? 'good' : score >= 60 ? 'mid' : 'bad';
}

export const ROLE_LABELS: Record<string, string> = { customer: '客户', agent: '坐席', system: '系统' };
