// The password offered when an administrator resets an agent's password. A console setting
// (VITE_QVO_RESET_PASSWORD) fixes it; without one a fresh random password is offered each time, so no
// password is built into the product.
const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789';

export function randomPassword(length = 10): string {
  const bytes = new Uint32Array(length);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => ALPHABET[b % ALPHABET.length]).join('');
}

export function defaultResetPassword(setting: unknown = import.meta.env.VITE_QVO_RESET_PASSWORD): string {
  return typeof setting === 'string' && setting.length >= 6 ? setting : randomPassword();
}
