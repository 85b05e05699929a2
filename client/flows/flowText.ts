// Texts of the debug, run-record and timed-trigger dialogs built from service data.
import type { Channel, DebugStep, FlowRun, ScheduleTestResult } from './api';
import { nodeType } from './flowModel';

export function stepLine(s: DebugStep): string {
  const parts = [`[${s.type === 'start' ? '开始' : nodeType(s.type).label}]`];
  if (s.label) parts.push(`条件：${s.label}`);
  if (s.hit) parts.push(`命中：${s.hit}`);
  if (typeof s.status === 'number') parts.push(`HTTP ${s.status}${s.error ? `（${s.error}）` : ''}`);
  if (s.action) parts.push(`审批：${s.action === 'pending' ? '等待人工审批' : s.action}`);
  if (s.note) parts.push(`备注：${s.note}`);
  return parts.join(' ');
}

const RUN_STATUS: Record<string, string> = {
  pending_approval: '待审批',
  completed: '已完成',
  transferred: '已转人工',
  failed: '执行失败',
};
export const runStatusLabel = (s: string): string => RUN_STATUS[s] ?? s;

/** A timed trigger's push as its run record shows it; empty when the run pushed nothing. */
export function runPushText(r: Pick<FlowRun, 'push' | 'push_error'>): string {
  if (r.push === 'sent') return '推送成功';
  if (r.push === 'failed') return r.push_error ? `推送失败（${r.push_error}）` : '推送失败';
  return '';
}

/** Characters 6 to 16 of an ISO time: "MM-DDTHH:MM" shown as month, day and minute. */
export const shortTime = (iso: string | undefined): string => (iso ?? '').slice(5, 16).replace('T', ' ');

export const PUSH_KINDS: { value: string; label: string }[] = [
  { value: 'web', label: 'web（仅记录运行）' },
  { value: 'wechat', label: '微信公众号' },
  { value: 'miniapp', label: '微信小程序' },
  { value: 'douyin', label: '抖音' },
  { value: 'wecom', label: '企业微信' },
  { value: 'email', label: '邮件' },
];
export const pushKindLabel = (v: string): string => PUSH_KINDS.find((k) => k.value === v)?.label ?? v;

const CHANNEL_KIND_LABELS: Record<string, string> = {
  wechat_mp: '公众号',
  wechat: '公众号',
  miniapp: '微信小程序',
  miniapp_douyin: '抖音小程序',
  miniapp_alipay: '支付宝小程序',
  douyin: '抖音',
  wecom: '企微',
  email: '邮件',
  web: 'web',
};
export const channelKindLabel = (k: string): string => CHANNEL_KIND_LABELS[k] ?? k;

export function channelsFor(kind: string, channels: Channel[]): Channel[] {
  return channels.filter((c) => (kind === 'wechat' ? c.channel_type === 'wechat_mp' || c.channel_type === 'wechat' : c.channel_type === kind));
}

export const CRON_PRESETS: { label: string; value: string }[] = [
  { label: '自定义…', value: '' },
  { label: '每天 9:00', value: '0 9 * * *' },
  { label: '每周一 9:00', value: '0 9 * * 1' },
  { label: '周一三五 9:00', value: '0 9 * * 1,3,5' },
  { label: '每天 0:00', value: '0 0 * * *' },
  { label: '每 30 分钟', value: '*/30 * * * *' },
];

export function scheduleTestText(r: ScheduleTestResult): string {
  const push = r.push === 'sent' ? '推送成功' : r.push === 'failed' ? '推送失败' : '跳过（web/无回复）';
  const lines = [`执行完成：${r.ok ? '成功' : '失败'}`, `状态：${r.status || '-'}  · 推送：${push}`];
  if (r.reply) lines.push(`回复：${r.reply}`);
  if (!r.ok && r.msg) lines.push(r.msg);
  return lines.join('\n');
}
