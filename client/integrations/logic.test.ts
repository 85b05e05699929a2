import { describe, expect, it } from 'vitest';
import { curlSample, parseHeaders, pythonSample, sampleUrl, serviceRoot, usagePercent, webhookHealth } from './logic';
import type { DocItem } from './api';

const base = { active: true, fail_count: 0, disabled_reason: '', last_error: '', last_status: 0 };

describe('webhook health', () => {
  it.each([
    [{ ...base }, '启用', 'green', ''],
    [{ ...base, fail_count: 2, last_status: 500 }, '不稳定(失败2)', 'green', '最近 HTTP 500'],
    [{ ...base, fail_count: 3, last_error: 'HTTP 502' }, '不稳定(失败3)', 'red', 'HTTP 502'],
    [{ ...base, active: false, fail_count: 10, disabled_reason: '连续失败' }, '熔断停用', 'grey', '连续失败'],
    [{ ...base, active: false }, '停用', 'grey', ''],
  ])('%o', (w, label, tone, note) => {
    expect(webhookHealth(w)).toEqual({ label, tone, note });
  });
});

describe('custom headers', () => {
  it('accepts an object and empty text', () => {
    expect(parseHeaders('')).toEqual({ headers: {} });
    expect(parseHeaders('{"Authorization":"Bearer x"}')).toEqual({ headers: { Authorization: 'Bearer x' } });
  });
  it('refuses arrays, null, bad JSON and reserved names in any case', () => {
    expect(parseHeaders('[1]')).toEqual({ error: '须为 JSON 对象' });
    expect(parseHeaders('null')).toEqual({ error: '须为 JSON 对象' });
    expect('error' in parseHeaders('{oops')).toBe(true);
    expect(parseHeaders('{"x-QUELVO-sig":"1"}')).toEqual({ error: '不可覆盖平台保留头 x-QUELVO-sig' });
  });
});

describe('samples', () => {
  const plain: DocItem = {
    key: 'a', method: 'GET', path: '/api/openapi/sessions/{id}/messages', desc: '', sandbox_note: '', response: {}, notes: [],
    params: [
      { name: 'id', in: 'path', type: 'string', required: true, sample: 'web:1', desc: '' },
      { name: 'limit', in: 'query', type: 'integer', required: false, sample: '', desc: '' },
      { name: 'q', in: 'query', type: 'string', required: false, sample: 'a b', desc: '' },
    ],
  };
  it('fills placeholders and leaves out empty query samples', () => {
    expect(sampleUrl('http://h', plain)).toBe('http://h/api/openapi/sessions/web:1/messages?q=a%20b');
  });
  it('writes three cURL lines without a body and five with one', () => {
    expect(curlSample('http://h', plain, '<App ID>').split('\n')).toHaveLength(3);
    const withBody = { ...plain, method: 'POST', body: { text: 'hi' } };
    const lines = curlSample('http://h', withBody, 'ap_1').split('\n');
    expect(lines).toHaveLength(5);
    expect(lines[4]).toBe(`  -d '{"text":"hi"}'`);
    expect(pythonSample('http://h', withBody, 'ap_1')).toContain('requests.post(url, headers=headers, json={"text":"hi"})');
  });
  it('never puts a secret in a sample and builds the root from the base address', () => {
    expect(curlSample('http://h', plain, 'ap_1')).toContain('<App Secret>');
    expect(serviceRoot('/api', 'http://127.0.0.1:8000')).toBe('http://127.0.0.1:8000');
    expect(serviceRoot('https://s.example/api/', 'qvo://app')).toBe('https://s.example');
  });
  it('caps the usage bar', () => {
    expect(usagePercent(5, 0)).toBe(100);
    expect(usagePercent(1, 3)).toBe(33);
    expect(usagePercent(50, 10)).toBe(100);
  });
});

describe('sms templates', () => {
  it('reads variables from a list or JSON text and ignores anything unreadable', async () => {
    const { templateVariables, smsTypeLabel } = await import('./logic');
    expect(templateVariables('[{"key":"code","name":"验证码"}]')).toEqual([{ key: 'code', name: '验证码' }]);
    expect(templateVariables([{ key: 'a', name: 'A' }])).toEqual([{ key: 'a', name: 'A' }]);
    expect(templateVariables('[{oops')).toEqual([]);
    expect(templateVariables({ key: 'x' })).toEqual([]);
    expect(smsTypeLabel('marketing')).toBe('营销');
    expect(smsTypeLabel('')).toBe('-');
    expect(smsTypeLabel('other')).toBe('other');
  });
});

describe('voice calls', () => {
  it('formats durations, scores and states', async () => {
    const { callDuration, scoreTone, callStateLabel } = await import('./logic');
    expect(callDuration(125)).toBe('2分5秒');
    expect(callDuration(0)).toBe('—');
    expect([scoreTone(85), scoreTone(84), scoreTone(60), scoreTone(59), scoreTone(null)]).toEqual(['good', 'mid', 'mid', 'bad', '']);
    expect(callStateLabel('ivr_menu')).toBe('IVR 导航');
    expect(callStateLabel('other')).toBe('other');
    expect(callStateLabel(undefined)).toBe('—');
  });
});
