// Field rules of the agent forms, in the order they are checked; the first failing one is shown.
import type { AgentEdit, NewAgent } from './api';

export const MOBILE_RE = /^1[3-9]\d{9}$/;
export const ID_CARD_RE = /^\d{17}[\dXx]$/;
export const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

type Form = Pick<NewAgent, 'mobile' | 'id_card' | 'email'> & Partial<Pick<NewAgent, 'username' | 'password'>>;

/** The first failing rule: the field it is about and the text shown under the form. */
export interface FormIssue {
  key: keyof Form;
  message: string;
}

export function agentFormIssue(form: Form, mode: 'add' | 'edit'): FormIssue | null {
  if (mode === 'add') {
    if ((form.username ?? '').trim().length < 2) return { key: 'username', message: '账号至少 2 个字符' };
    if ((form.password ?? '').length < 6) return { key: 'password', message: '初始密码至少 6 位' };
  }
  if (!MOBILE_RE.test(form.mobile.trim())) return { key: 'mobile', message: '请填写正确的 11 位手机号（必填）' };
  const idCard = form.id_card.trim();
  if (idCard && !ID_CARD_RE.test(idCard)) return { key: 'id_card', message: '身份证号需为 18 位' };
  const email = form.email.trim();
  if (email && !EMAIL_RE.test(email)) return { key: 'email', message: '电子邮箱格式不正确' };
  return null;
}

export function agentFormProblem(form: Form, mode: 'add' | 'edit'): string | null {
  return agentFormIssue(form, mode)?.message ?? null;
}

/** The issue's text once its field was touched or the form was submitted; empty before (not on opening). */
export function shownIssue(issue: FormIssue | null, touched: ReadonlySet<string>, submitted: boolean): string {
  return issue && (submitted || touched.has(issue.key)) ? issue.message : '';
}

/** Body of an edit: trimmed mobile, e-mail and identity card; the identity card only when one was typed. */
export function editBody(form: { nickname: string; mobile: string; real_name: string; email: string; id_card: string }): AgentEdit {
  const body: AgentEdit = {
    nickname: form.nickname,
    mobile: form.mobile.trim(),
    real_name: form.real_name,
    email: form.email.trim(),
  };
  const idCard = form.id_card.trim();
  if (idCard) body.id_card = idCard;
  return body;
}

/** "2026-03-01T09:30:12" → "2026-03-01 09:30"; "-" when empty. */
export function shortTime(t: string | null | undefined): string {
  return t ? t.replace('T', ' ').slice(0, 16) : '-';
}

const STATUS_LABELS: Record<string, string> = { online: '在线', busy: '忙碌', break: '小休', summary: '小结中', offline: '离线' };

/** Label of an agent status; unknown values are shown unchanged. */
export function agentStatusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

/** Address of the agent client downloads on the product web site. */
export function downloadAddress(home: string): string {
  return `${home.replace(/\/+$/, '')}/download.html`;
}
