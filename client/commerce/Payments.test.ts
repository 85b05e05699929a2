import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import Payments from './Payments.vue';
import KeyUpload from './KeyUpload.vue';
import { keyKind, normaliseKeyText, stateLabel } from './paymentSettings';
import { driveKit } from '../core/ui/testing';

type Handler = (body: unknown) => unknown;

function fakeService(routes: Record<string, Handler>) {
  const calls: { key: string; body: Record<string, unknown> }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const key = `${init.method ?? 'GET'} ${new URL(url, 'http://page.test').pathname.replace(/^\/api/, '')}`;
    const body = init.body ? JSON.parse(String(init.body)) : undefined;
    calls.push({ key, body });
    const route = routes[key];
    if (!route) return new Response('{"detail":"接口不存在"}', { status: 404 });
    const answer = route(body);
    return answer instanceof Response ? answer : new Response(JSON.stringify(answer ?? { ok: true }));
  });
  return calls;
}

const all = { in_global: true, enabled: true, configured: true, available: true };
const loaded = {
  wxpay: { appid: 'wx01', mchid: '1900', api_key: '', stored_secrets: { api_key: '••••abcd' } },
  alipay: { appid: '2021', private_key: '', public_key: 'PUB', cert_mode: 'key', app_cert: '', public_cert: '', root_cert: null },
  huifu: { huifu_id: '', private_key: '', public_key: '' },
  douyin: { appid: '', salt: '', token: '' },
  platform_default: { wxpay: { configured: true, appid: 'wxP' }, alipay: { configured: true, appid: '2088', cert_mode: 'cert' } },
  enabled: true,
  channels: { wxpay: all, alipay: all, huifu: { ...all, configured: false }, douyin: { in_global: false } },
  available: ['wxpay', 'alipay'],
};

const last = <T,>(list: T[] | undefined): T | undefined => list?.[list.length - 1];
const button = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text)!;
const card = (w: ReturnType<typeof mount>, code: string) => w.find(`[data-channel="${code}"]`);

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('payment settings page', () => {
  it('shows defaults and channel states, and saves a switched-off channel as off without reloading the form', async () => {
    const kit = driveKit();
    const calls = fakeService({ 'GET /admin/payments/config': () => loaded, 'PUT /admin/payments/config': () => ({ available: ['alipay'] }) });
    const w = mount(Payments);
    await flushPromises();
    expect(w.text()).toContain('微信 已配置（wxP）');
    expect(w.text()).toContain('支付宝 已配置（2088 · 证书模式）');
    expect(w.text()).toContain('汇付天下：未配置凭证');
    expect(w.text()).toContain('抖音支付：未在平台白名单');
    // A stored secret counts for the own merchant; it is never put into the form.
    expect(card(w, 'wxpay').text()).toContain('已配置自有商户');
    expect((card(w, 'wxpay').find('input[type=password]').element as HTMLInputElement).value).toBe('');

    const wxSwitch = card(w, 'wxpay').find('[role=switch]');
    await wxSwitch.trigger('click');
    await button(w, '保存支付设置').trigger('click');
    await flushPromises();
    const put = calls.find((c) => c.key === 'PUT /admin/payments/config')!;
    expect(put.body.wxpay_enabled).toBe('0');
    expect(put.body.enabled).toBe('');
    expect(put.body.wxpay_api_key).toBe('');
    expect(kit.toasts).toContain('支付设置已保存');
    expect(wxSwitch.attributes('aria-checked')).toBe('false');
  });

  it('in certificate mode refuses to save while a certificate is missing', async () => {
    const kit = driveKit();
    const calls = fakeService({ 'GET /admin/payments/config': () => loaded });
    const w = mount(Payments);
    await flushPromises();
    await card(w, 'alipay').find('input[value=cert]').setValue(true);
    await button(w, '保存支付设置').trigger('click');
    expect(kit.errors[0]).toBe('证书模式下还需上传/填写：应用私钥、应用公钥证书、支付宝公钥证书、支付宝根证书');
    expect(calls.some((c) => c.key === 'PUT /admin/payments/config')).toBe(false);
  });

  it('a self-check sends the unsaved form and shows each check; a failed request stays in the panel', async () => {
    driveKit();
    let fail = false;
    const calls = fakeService({
      'GET /admin/payments/config': () => loaded,
      'POST /admin/payments/check': () =>
        fail
          ? new Response('{"detail":"网关超时"}', { status: 502 })
          : { ok: false, channel: 'wxpay', message: '网关校验（沙箱）：网关拒绝', checks: [{ ok: true, item: '凭证完整', message: '必填项已填写' }, { ok: false, item: '网关校验（沙箱）', message: '网关拒绝' }] },
    });
    const w = mount(Payments);
    await flushPromises();
    await card(w, 'wxpay').find('input[aria-label="AppID"]').setValue('wx-edited');
    await button(w, '配置自检').trigger('click');
    await flushPromises();
    const sent = calls.find((c) => c.key === 'POST /admin/payments/check')!.body;
    expect(sent.channel).toBe('wxpay');
    expect(sent.wxpay_appid).toBe('wx-edited');
    expect(card(w, 'wxpay').text()).toContain('✓ 凭证完整 必填项已填写');
    expect(card(w, 'wxpay').text()).toContain('✕ 网关校验（沙箱） 网关拒绝');
    fail = true;
    await card(w, 'huifu').findAll('button').find((b) => b.text() === '配置自检')!.trigger('click');
    await flushPromises();
    expect(card(w, 'huifu').text()).toContain('自检请求失败：网关超时');
    expect(card(w, 'wxpay').text()).toContain('网关拒绝'); // each channel keeps its own last result
  });
});

describe('key editor', () => {
  it('normalises a file but keeps pasted text as typed, and names what it holds', async () => {
    driveKit();
    const pem = '-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n\r\n\r\nBBBB\r\n-----END PRIVATE KEY-----\r\n\r\n';
    expect(normaliseKeyText(pem)).toBe('-----BEGIN PRIVATE KEY-----\nAAAA\nBBBB\n-----END PRIVATE KEY-----\n');
    expect(keyKind('-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\ny')).toBe('证书');
    expect(keyKind('MIIBIjANBg')).toBe('密钥文本');
    expect(keyKind('-----BEGIN RSA PRIVATE KEY-----')).toBe('私钥');

    const w = mount(KeyUpload, { props: { modelValue: '', label: '汇付平台公钥' } });
    await w.find('a').trigger('click');
    await w.find('textarea').setValue('  pasted\r\n\r\nkey ');
    expect(last(w.emitted('update:modelValue'))).toEqual(['  pasted\r\n\r\nkey ']);

    const input = w.find('input[type=file]');
    const file = new File([pem], 'merchant.pem');
    Object.defineProperty(input.element, 'files', { value: [file] });
    await input.trigger('change');
    await flushPromises();
    expect(last(w.emitted('update:modelValue'))).toEqual([normaliseKeyText(pem)]);
    await w.setProps({ modelValue: normaliseKeyText(pem) });
    expect(w.text()).toContain(`私钥（${normaliseKeyText(pem).trim().length} 字符）`);
    expect(w.text()).toContain('（本次文件：merchant.pem）');
    await button(w, '移除').trigger('click');
    expect(last(w.emitted('update:modelValue'))).toEqual(['']);
  });

  it('labels channel states in order of precedence', () => {
    expect(stateLabel(undefined).label).toBe('未在平台白名单');
    expect(stateLabel({ in_global: true, enabled: false, configured: true }).label).toBe('已停用');
    expect(stateLabel({ in_global: true, enabled: true, configured: true, available: false }).label).toBe('不可用');
    expect(stateLabel(all).label).toBe('可用');
  });
});
