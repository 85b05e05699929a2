import { describe, expect, it } from 'vitest';
import { deviceOf, trackLines } from './visitTrack';

describe('visit track', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36', 'Windows · Chrome'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1', 'iPhone · Safari'],
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36 MicroMessenger/8.0', 'Android · 微信'],
    ['Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/126.0 Safari/537.36 Edg/126.0', 'Windows · Edge'],
    ['curl/8.0', 'curl/8.0'],
    ['', ''],
  ])('device of %j', (ua, device) => {
    expect(deviceOf(ua)).toBe(device);
  });

  it('lists only what is known; only web addresses become links', () => {
    const lines = trackLines(
      { session_id: 's', status: 'active', source: 'web', created_at: '2026-03-01T10:05:09' },
      { landing_page: 'https://shop.example/p/1', referer: 'javascript:alert(1)', ip: '10.0.0.8', utm_source: 'baidu', utm_campaign: 'spring' },
    );
    expect(lines.map((l) => [l.label, l.value, l.href])).toEqual([
      ['渠道', expect.any(String), undefined],
      ['来源页面', 'https://shop.example/p/1', 'https://shop.example/p/1'],
      ['来路', 'javascript:alert(1)', undefined],
      ['推广', 'baidu / spring', undefined],
      ['IP', '10.0.0.8', undefined],
      ['访问时间', '2026-03-01 10:05', undefined],
    ]);
  });
});
