import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPhoneBinding, isMainlandMobile, maskPhone } from './phone';

describe('phone numbers', () => {
  it.each([
    ['13812345678', true],
    [' 13812345678 ', true],
    ['19912345678', true],
    ['12812345678', false], // second digit 2
    ['1381234567', false],
    ['138123456789', false],
    ['23812345678', false],
    ['1381234567a', false],
  ])('%s mainland mobile: %s', (n, ok) => expect(isMainlandMobile(n)).toBe(ok));

  it('masks the fourth to seventh digits of an 11-digit number only', () => {
    expect(maskPhone('13812345678')).toBe('138****5678');
    expect(maskPhone('12345')).toBe('12345');
  });
});

describe('phone binding', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  function setup(fail: { send?: Error; check?: Error } = {}) {
    const calls: unknown[][] = [];
    const b = createPhoneBinding({
      storage: localStorage,
      sessionId: () => 'sess-1',
      sendCode: async (...a) => {
        calls.push(['send', ...a]);
        if (fail.send) throw fail.send;
      },
      checkCode: async (...a) => {
        calls.push(['check', ...a]);
        if (fail.check) throw fail.check;
      },
      texts: () => ({ phoneErr: '请输入正确的手机号', codeErr6: '请输入 6 位验证码' }),
    });
    return { b, calls };
  }

  it('refuses bad numbers and codes before calling the service', async () => {
    const { b, calls } = setup();
    b.s.phone = '12812345678';
    await b.getCode();
    expect(b.s.error).toBe('请输入正确的手机号');
    b.s.phone = '13812345678';
    b.s.code = '12345';
    expect(await b.bind()).toBe(false);
    expect(b.s.error).toBe('请输入 6 位验证码');
    expect(calls).toEqual([]);
  });

  it('sends a code, waits 60 s before the next, binds and stores the number; change forgets it', async () => {
    const { b, calls } = setup();
    b.s.phone = '13812345678';
    await b.getCode();
    expect(b.s.wait).toBe(60);
    await b.getCode(); // ignored during the wait
    await vi.advanceTimersByTimeAsync(59000);
    expect(b.s.wait).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.s.wait).toBe(0);
    b.s.code = '123456';
    expect(await b.bind()).toBe(true);
    expect(calls).toEqual([
      ['send', 'sess-1', '13812345678'],
      ['check', 'sess-1', '13812345678', '123456'],
    ]);
    expect([localStorage.getItem('customer_phone'), b.s.bound, b.s.code]).toEqual(['13812345678', '13812345678', '']);
    b.change();
    expect([localStorage.getItem('customer_phone'), b.s.bound, b.s.phone]).toEqual([null, '', '']);
  });

  it('shows the service message when a call fails', async () => {
    const { b } = setup({ send: new Error('发送太频繁'), check: new Error('验证码错误') });
    b.s.phone = '13812345678';
    await b.getCode();
    expect([b.s.error, b.s.wait]).toEqual(['发送太频繁', 0]);
    b.s.code = '654321';
    expect(await b.bind()).toBe(false);
    expect(b.s.error).toBe('验证码错误');
    expect(localStorage.getItem('customer_phone')).toBeNull();
  });
});
