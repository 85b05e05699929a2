/** Checks of the password-change form, in order; the first failing one is shown, null when all pass. */
export function passwordProblem(oldPassword: string, newPassword: string, confirmation: string): string | null {
  if (!oldPassword) return '请输入原密码';
  if (newPassword.length < 6) return '新密码至少 6 位';
  if (newPassword !== confirmation) return '两次输入的新密码不一致';
  return null;
}

/** Sign-out follows a successful change after this delay, so the toast can be read. */
export const SIGN_OUT_DELAY_MS = 1200;

const STATUS_LABELS: Record<string, string> = { enabled: '正常', disabled: '已停用' };

export function companyStatusLabel(status: string | undefined | null): string {
  return (status && STATUS_LABELS[status]) || '—';
}

/** "—" for a missing value. */
export function orDash(v: unknown): string {
  return v === null || v === undefined || v === '' ? '—' : String(v);
}
