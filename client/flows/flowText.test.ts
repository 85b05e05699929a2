import { describe, expect, it } from 'vitest';
import { channelsFor, runPushText, scheduleTestText, shortTime, stepLine } from './flowText';

describe('dialog texts', () => {
  it('writes debug steps', () => {
    expect(stepLine({ type: 'start' })).toBe('[开始]');
    expect(stepLine({ type: 'api', status: 0, error: '超时' })).toBe('[外部接口] HTTP 0（超时）');
    expect(stepLine({ type: 'api' })).toBe('[外部接口]');
    expect(stepLine({ type: 'condition', label: '退款', hit: '退款' })).toBe('[条件判断] 条件：退款 命中：退款');
    expect(stepLine({ type: 'approval', action: 'pending' })).toBe('[人工审批] 审批：等待人工审批');
    expect(stepLine({ type: 'warp', note: 'x' })).toBe('[warp] 备注：x');
  });

  it('reports a schedule test', () => {
    expect(scheduleTestText({ ok: true, status: 'completed', push: 'skipped', reply: '', msg: '' })).toBe(
      '执行完成：成功\n状态：completed  · 推送：跳过（web/无回复）',
    );
    expect(scheduleTestText({ ok: false, status: '', push: 'failed', reply: 'r', msg: '流程尚未发布' })).toBe(
      '执行完成：失败\n状态：-  · 推送：推送失败\n回复：r\n流程尚未发布',
    );
  });

  it('shows a timed push in the run records', () => {
    expect(runPushText({ push: 'sent', push_error: '' })).toBe('推送成功');
    expect(runPushText({ push: 'failed', push_error: '推送渠道已停用' })).toBe('推送失败（推送渠道已停用）');
    expect(runPushText({ push: 'failed' })).toBe('推送失败');
    expect(runPushText({})).toBe('');
  });

  it('matches channels by kind and shortens times', () => {
    const chans = [
      { id: 1, name: 'a', channel_type: 'wechat_mp' },
      { id: 2, name: 'b', channel_type: 'wechat' },
      { id: 3, name: 'c', channel_type: 'douyin' },
      { id: 4, name: 'd', channel_type: 'email' },
    ];
    expect(channelsFor('wechat', chans).map((c) => c.id)).toEqual([1, 2]);
    expect(channelsFor('douyin', chans).map((c) => c.id)).toEqual([3]);
    expect(channelsFor('email', chans).map((c) => c.id)).toEqual([4]);
    expect(shortTime('2026-03-02T09:15:00')).toBe('03-02 09:15');
  });
});
