import { describe, expect, it } from 'vitest';
import { botMatches, channelKind, parseBotKeywords, toggleChannel } from './botFormat';

describe('bots page rules', () => {
  it('keeps the trimmed non-empty keyword lines, duplicates too', () => {
    expect(parseBotKeywords('  退款 \n\n投诉\n退款\n   ')).toEqual(['退款', '投诉', '退款']);
  });

  it('follows the order of channel clicks and unselects on a second click', () => {
    let list: string[] = [];
    for (const k of ['wecom', 'web', 'wecom', 'douyin']) list = toggleChannel(list, k);
    expect(list).toEqual(['web', 'douyin']);
  });

  it('shows an unknown channel kind as its key', () => {
    expect(channelKind('web').label).toBe('Web');
    expect(channelKind('fax')).toEqual({ key: 'fax', label: 'fax', description: '', icon: '?' });
  });

  it('searches name and description without trimming', () => {
    const bot = { name: '售后小王', description: '擅长退换货' };
    expect(botMatches(bot, '小王')).toBe(true);
    expect(botMatches(bot, '退换')).toBe(true);
    expect(botMatches(bot, ' 小王')).toBe(false);
  });
});
