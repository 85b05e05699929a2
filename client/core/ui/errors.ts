// The Service client fails with an Error whose message is the text to show; anything else thrown (a string
// from a test double, a non-Error rejection) still yields a readable text.
export function errorMessage(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return '请求失败';
}

/** "{what}失败：{message}" — the house wording of a failed change. Without `what` the message alone. */
export function failureText(what: string | undefined, e: unknown): string {
  const message = errorMessage(e);
  return what ? `${what}失败：${message}` : message;
}
