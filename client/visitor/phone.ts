// Visitor phone binding: mainland mobile numbers, SMS codes and the masked display.
import { reactive } from 'vue';

export const isMainlandMobile = (s: string): boolean => /^1[3-9]\d{9}$/.test(s.trim());
export const isSmsCode = (s: string): boolean => /^\d{6}$/.test(s.trim());

/** 13812345678 → 138****5678; other lengths are shown as they are. */
export const maskPhone = (s: string): string => (s.length === 11 ? s.slice(0, 3) + '****' + s.slice(7) : s);

export const RESEND_WAIT_S = 60;

export interface PhoneDeps {
  storage: Storage;
  sessionId: () => string;
  sendCode(sessionId: string, mobile: string): Promise<unknown>;
  checkCode(sessionId: string, mobile: string, code: string): Promise<unknown>;
  /** Error texts of the page language. */
  texts: () => { phoneErr: string; codeErr6: string };
}

const messageOf = (e: unknown, fallback: string): string => (e instanceof Error && e.message ? e.message : fallback);

export function createPhoneBinding(deps: PhoneDeps) {
  const s = reactive({
    bound: deps.storage.getItem('customer_phone') || '',
    phone: '',
    code: '',
    error: '',
    busy: false,
    wait: 0,
  });
  let ticker: ReturnType<typeof setInterval> | null = null;

  function stopTicker(): void {
    if (ticker) clearInterval(ticker);
    ticker = null;
  }

  async function getCode(): Promise<void> {
    if (s.busy || s.wait > 0) return;
    const mobile = s.phone.trim();
    if (!isMainlandMobile(mobile)) {
      s.error = deps.texts().phoneErr;
      return;
    }
    s.error = '';
    s.busy = true;
    try {
      await deps.sendCode(deps.sessionId(), mobile);
      s.wait = RESEND_WAIT_S;
      stopTicker();
      ticker = setInterval(() => {
        s.wait -= 1;
        if (s.wait <= 0) {
          s.wait = 0;
          stopTicker();
        }
      }, 1000);
    } catch (e) {
      s.error = messageOf(e, '发送失败，请稍后重试');
    } finally {
      s.busy = false;
    }
  }

  /** Resolves true when the number is now bound. */
  async function bind(): Promise<boolean> {
    if (s.busy) return false;
    const mobile = s.phone.trim();
    if (!isMainlandMobile(mobile)) {
      s.error = deps.texts().phoneErr;
      return false;
    }
    if (!isSmsCode(s.code)) {
      s.error = deps.texts().codeErr6;
      return false;
    }
    s.error = '';
    s.busy = true;
    try {
      await deps.checkCode(deps.sessionId(), mobile, s.code.trim());
      deps.storage.setItem('customer_phone', mobile);
      s.bound = mobile;
      s.code = '';
      s.error = '';
      return true;
    } catch (e) {
      s.error = messageOf(e, '验证失败');
      return false;
    } finally {
      s.busy = false;
    }
  }

  function change(): void {
    deps.storage.removeItem('customer_phone');
    s.bound = '';
    s.phone = '';
    s.code = '';
  }

  return { s, getCode, bind, change, dispose: stopTicker };
}

export type PhoneBinding = ReturnType<typeof createPhoneBinding>;
