import { describe, expect, it } from 'vitest';
import { editionBadge, placeName, serviceTooltip } from './titleBar';

describe('title bar texts', () => {
  it.each([
    ['/admin/login', '管理员登录', '管理端'],
    ['/admin/agents', '管理后台', '管理端'],
    ['/agent/login', '坐席登录', '座席端'],
    ['/agent', '座席工作台', '座席端'],
    ['/chat', '在线客服', '座席端'],
    ['/chat/x', 'Quelvo智能客服', '座席端'],
    ['/member', '会员中心', '座席端'],
    ['/register', 'Quelvo智能客服', '座席端'],
  ])('%s → %s / %s', (path, place, badge) => {
    expect(placeName(path)).toBe(place);
    expect(editionBadge(path)).toBe(badge);
  });

  it.each([
    ['http://127.0.0.1:8000', '服务地址：127.0.0.1:8000'],
    ['https://kefu.example.com', '服务地址：kefu.example.com'],
    ['', '服务地址未配置'],
    ['not a url', '服务地址未配置'],
  ])('tooltip for %j', (address, text) => {
    expect(serviceTooltip(address)).toBe(text);
  });
});
