// The payment settings form: its fields per channel, loading an answer into it, the checks before
// saving, channel state labels and the key editor's text handling.

export type ChannelCode = 'wxpay' | 'alipay' | 'huifu' | 'douyin';

export const PAY_CHANNELS: { code: ChannelCode; name: string }[] = [
  { code: 'wxpay', name: '微信支付' },
  { code: 'alipay', name: '支付宝' },
  { code: 'huifu', name: '汇付天下' },
  { code: 'douyin', name: '抖音支付' },
];

/** Text fields of each channel, by their names in the answer (the form prefixes the channel code). */
export const CHANNEL_FIELDS: Record<ChannelCode, string[]> = {
  wxpay: ['appid', 'mchid', 'api_key'],
  alipay: ['appid', 'private_key', 'public_key', 'cert_mode', 'app_cert', 'public_cert', 'root_cert'],
  huifu: ['huifu_id', 'private_key', 'public_key'],
  douyin: ['appid', 'salt', 'token'],
};

/** Fields the service never sends back once stored (it sends a masked hint instead). */
export const SECRET_FIELDS: Record<ChannelCode, string[]> = {
  wxpay: ['api_key'],
  alipay: ['private_key'],
  huifu: ['private_key'],
  douyin: ['salt', 'token'],
};

export type SwitchValue = '' | '1' | '0';
export type PayForm = Record<string, string>;

export interface ChannelState {
  in_global?: boolean;
  enabled?: boolean;
  configured?: boolean;
  available?: boolean;
}

export interface PlatformDefault {
  configured?: boolean;
  appid?: string;
  huifu_id?: string;
  cert_mode?: string;
}

export interface PaySettingsAnswer {
  wxpay?: Record<string, unknown>;
  alipay?: Record<string, unknown>;
  huifu?: Record<string, unknown>;
  douyin?: Record<string, unknown>;
  platform_default?: Partial<Record<ChannelCode, PlatformDefault>>;
  enabled?: boolean;
  channels_enabled?: Partial<Record<ChannelCode, boolean>>;
  channels?: Partial<Record<ChannelCode, ChannelState>>;
  available?: string[];
}

export interface CheckResult {
  ok: boolean;
  channel: string;
  message?: string;
  checks?: { ok: boolean; item: string; message: string }[];
}

export const SWITCH_FIELDS = ['enabled', 'wxpay_enabled', 'alipay_enabled', 'huifu_enabled', 'douyin_enabled'];

export function emptyForm(): PayForm {
  const form: PayForm = {};
  for (const { code } of PAY_CHANNELS) for (const f of CHANNEL_FIELDS[code]) form[`${code}_${f}`] = '';
  form.alipay_cert_mode = 'key';
  for (const s of SWITCH_FIELDS) form[s] = '';
  return form;
}

/** Fills every form field whose channel object in the answer holds it (null or empty → ''). */
export function fillForm(form: PayForm, answer: PaySettingsAnswer): void {
  for (const { code } of PAY_CHANNELS) {
    const values = answer[code];
    if (!values) continue;
    for (const f of CHANNEL_FIELDS[code]) {
      if (!(f in values)) continue;
      const v = values[f];
      form[`${code}_${f}`] = v === null || v === undefined ? '' : String(v);
    }
  }
  if (!form.alipay_cert_mode) form.alipay_cert_mode = 'key';
}

/** Masked hints of stored secrets, by form field name. */
export function storedSecrets(answer: PaySettingsAnswer): Record<string, string> {
  const out: Record<string, string> = {};
  for (const { code } of PAY_CHANNELS) {
    const hints = answer[code]?.stored_secrets;
    if (!hints || typeof hints !== 'object') continue;
    for (const [k, v] of Object.entries(hints as Record<string, unknown>)) if (typeof v === 'string' && v) out[`${code}_${k}`] = v;
  }
  return out;
}

export function stateLabel(state: ChannelState | undefined): { label: string; cls: string } {
  const s = state ?? {};
  if (!s.in_global) return { label: '未在平台白名单', cls: 'off-list' };
  if (!s.enabled) return { label: '已停用', cls: 'disabled' };
  if (!s.configured) return { label: '未配置凭证', cls: 'missing' };
  if (!s.available) return { label: '不可用', cls: 'warning' };
  return { label: '可用', cls: 'ok' };
}

export function platformDefaultText(code: ChannelCode, d: PlatformDefault | undefined): string {
  if (!d?.configured) return '未配置';
  if (code === 'huifu') return `已配置（${d.huifu_id ?? ''}）`;
  if (code === 'alipay') return `已配置（${d.appid ?? ''} · ${d.cert_mode === 'cert' ? '证书模式' : '普通公钥'}）`;
  return `已配置（${d.appid ?? ''}）`;
}

const blank = (v: string | undefined) => !(v ?? '').trim();

/** The channel's own merchant has every required field (after trimming); secrets stored count as present. */
export function ownComplete(form: PayForm, code: ChannelCode, stored: Record<string, string> = {}): boolean {
  const has = (f: string) => !blank(form[`${code}_${f}`]) || Boolean(stored[`${code}_${f}`]);
  const need: Record<ChannelCode, string[]> = {
    wxpay: ['appid', 'mchid', 'api_key'],
    alipay: form.alipay_cert_mode === 'cert' ? ['appid', 'private_key', 'app_cert', 'public_cert', 'root_cert'] : ['appid', 'private_key', 'public_key'],
    huifu: ['huifu_id', 'private_key', 'public_key'],
    douyin: ['appid', 'salt', 'token'],
  };
  return need[code].every(has);
}

/** In cert mode: the labels of the blank required fields (nothing is sent while any is blank). */
export function certModeMissing(form: PayForm, stored: Record<string, string> = {}): string[] {
  if (form.alipay_cert_mode !== 'cert') return [];
  const fields: [string, string][] = [
    ['alipay_appid', '应用AppID'],
    ['alipay_private_key', '应用私钥'],
    ['alipay_app_cert', '应用公钥证书'],
    ['alipay_public_cert', '支付宝公钥证书'],
    ['alipay_root_cert', '支付宝根证书'],
  ];
  return fields.filter(([k]) => blank(form[k]) && !stored[k]).map(([, label]) => label);
}

/** A key file's text: CR LF and lone CR become LF, blank lines go, trimmed, one final LF. */
export function normaliseKeyText(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(/\n{2,}/g, '\n').trim() + '\n';
}

export function keyKind(text: string): string {
  if (/-----BEGIN (RSA |EC |ENCRYPTED )?PRIVATE KEY-----/.test(text)) return '私钥';
  if (/-----BEGIN CERTIFICATE-----/.test(text)) return '证书';
  if (/-----BEGIN (RSA )?PUBLIC KEY-----/.test(text)) return '公钥';
  return '密钥文本';
}

/** What a switch shows: its field when set, else the loaded state. */
export function switchOn(field: string, loaded: boolean): boolean {
  return field === '1' ? true : field === '0' ? false : loaded;
}
