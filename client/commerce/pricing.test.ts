import { describe, expect, it } from 'vitest';
import type { Plan } from './billingApi';
import { allowedMonths, amountDue, clientType, priceOf, relationOf } from './pricing';
import { fenOf, planBody } from './planForm';
import { usageRows } from './usageRows';

function plan(code: string, monthly: number, yearly: number, lifetime = 0): Plan {
  return {
    code,
    name: code,
    price_monthly: monthly,
    price_yearly: yearly,
    price_lifetime: lifetime,
    max_agents: 1,
    max_channels: 1,
    max_sessions: 0,
    kb_limit: 1,
    features: [],
    active: true,
  };
}

describe('plan pricing', () => {
  it('offers durations and prices them by the monthly and yearly prices', () => {
    const both = plan('std', 9900, 99000);
    expect(allowedMonths(both)).toEqual([1, 3, 6, 12]);
    expect([1, 3, 6, 12].map((m) => priceOf(both, m))).toEqual([9900, 29700, 59400, 99000]);
    expect(allowedMonths(plan('y', 0, 50000))).toEqual([12]);
    expect(allowedMonths(plan('life', 0, 0, 100000))).toEqual([]);
    expect(allowedMonths(plan('free', 0, 0))).toEqual([1]);
    expect(amountDue(plan('free', 0, 0), 1, false)).toBe(0);
    expect(amountDue(plan('life', 0, 0, 100000), 12, true)).toBe(100000);
  });

  it('relates a plan to the current one by monthly price only', () => {
    const plans = [plan('a', 100, 0), plan('b', 200, 0), plan('c', 100, 5000)];
    expect(relationOf(plans[0], 'a', plans)).toBe('current');
    expect(relationOf(plans[1], 'a', plans)).toBe('upgrade');
    expect(relationOf(plans[0], 'b', plans)).toBe('downgrade');
    expect(relationOf(plans[2], 'a', plans)).toBe('equal');
    expect(relationOf(plans[0], 'gone', plans)).toBe('other');
  });

  it('tells mobile devices by their user agent', () => {
    expect(clientType('Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)')).toBe('h5');
    expect(clientType('Mozilla/5.0 (X11; Linux x86_64) Chrome/120')).toBe('web');
  });
});

describe('plan catalogue form', () => {
  it('turns yuan into rounded fen and feature text into a list', () => {
    expect(fenOf('19.99')).toBe(1999);
    expect(fenOf('')).toBe(0);
    const body = planBody({ code: ' pro ', name: 'Pro', monthly: '99', yearly: '990.5', agents: 3, channels: 1, sessions: 0, kb: 100, features: ' a, ,b ,' }, false);
    expect(body).toMatchObject({ code: 'pro', price_monthly: 9900, price_yearly: 99050, features: ['a', 'b'], featuresText: ' a, ,b ,', active: false });
  });
});

describe('billing usage rows', () => {
  it('shows an unlimited row without a bar or an exceeded tag, and pack credit on the conversations row', () => {
    const rows = usageRows({
      usage: { sessions: 120, max_sessions: 100, session_cap: 150, session_credit: 50, session_credit_left: 30, agents: 4, max_agents: 3, kb: 9, kb_limit: 0 },
      over: { sessions: false, agents: true, kb: true },
    });
    expect(rows[0]).toMatchObject({ limit: 150, pct: 80, over: false, extra: '对话加量包余额 50 次（本月还可抵扣 30 次）' });
    expect(rows[2]).toMatchObject({ over: true, pct: 100 });
    expect(rows[4]).toMatchObject({ limit: 0, pct: 0, over: false });
  });
});
