import { describe, expect, it } from 'vitest';
import { fieldRole, orderShop, pageNumbers, syncSummary, tokenStyle } from './shopRules';

describe('order page rules', () => {
  it('page numbers keep the ends and the neighbours, with gaps marked', () => {
    expect(pageNumbers(7, 120)).toEqual([1, '…', 6, 7, 8, '…', 120]);
    expect(pageNumbers(1, 1)).toEqual([1]);
    expect(pageNumbers(2, 3)).toEqual([1, 2, 3]);
  });

  it('the shop of an order: name, listed id, id, source, default', () => {
    const names = new Map([[3, '旗舰店']]);
    expect(orderShop({ shop_name: '甲', shop_id: 3 }, names)).toBe('甲');
    expect(orderShop({ shop_id: 3 }, names)).toBe('旗舰店');
    expect(orderShop({ shop_id: 12 }, names)).toBe('店铺#12');
    expect(orderShop({ shop_id: 0, source: '旺店通ERP' }, names)).toBe('旺店通ERP');
    expect(orderShop({}, names)).toBe('默认');
  });

  it('the sync summary adds the answers and names failed shops only when there are some', () => {
    expect(syncSummary([{ total_added: 2, total_updated: 1, failed: 0 }, { added: 3, updated: 0, failed: 1 }])).toBe(
      '新增 5 单 / 更新 1 单 / 1 店失败',
    );
    expect(syncSummary([{}])).toBe('新增 0 单 / 更新 0 单');
  });

  it('credential field endings give their roles, token states their styles', () => {
    expect(['pdd_client_secret', 'taobao_app_key', 'douyin_token_expires_at', 'x_refresh_token', 'shop_id'].map(fieldRole)).toEqual([
      'app_secret',
      'app_key',
      'token_expires_at',
      'refresh_token',
      'shop_id',
    ]);
    expect(['ok', 'expiring', 'expired', 'failed', 'missing', 'weird'].map(tokenStyle)).toEqual([
      'good',
      'warning',
      'error',
      'error',
      'muted',
      'muted',
    ]);
  });
});
