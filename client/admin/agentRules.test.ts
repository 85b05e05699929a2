import { describe, expect, it } from 'vitest';
import { agentFormProblem, agentStatusLabel, downloadAddress, editBody, shortTime } from './agentRules';

const good = { username: 'li', password: '123456', mobile: '13800138000', id_card: '', email: '' };

describe('agent form rules', () => {
  it.each([
    ['good form', {}, 'add', null],
    ['one-character login name (trimmed)', { username: ' l ' }, 'add', '账号至少 2 个字符'],
    ['five-character password', { password: '12345' }, 'add', '初始密码至少 6 位'],
    ['mobile starting 12', { mobile: '12800138000' }, 'add', '请填写正确的 11 位手机号（必填）'],
    ['mobile starting 13 with blanks', { mobile: ' 13912345678 ' }, 'add', null],
    ['10-digit mobile', { mobile: '1380013800' }, 'edit', '请填写正确的 11 位手机号（必填）'],
    ['12-digit mobile', { mobile: '138001380001' }, 'edit', '请填写正确的 11 位手机号（必填）'],
    ['empty mobile', { mobile: '' }, 'edit', '请填写正确的 11 位手机号（必填）'],
    ['identity card ending in x', { id_card: '11010519491231002x' }, 'add', null],
    ['identity card ending in another letter', { id_card: '11010519491231002A' }, 'add', '身份证号需为 18 位'],
    ['17-digit identity card', { id_card: '11010519491231002' }, 'edit', '身份证号需为 18 位'],
    ['e-mail with a blank inside', { email: 'a b@x.com' }, 'edit', '电子邮箱格式不正确'],
    ['e-mail without a dot in the domain', { email: 'a@x' }, 'edit', '电子邮箱格式不正确'],
    ['good e-mail with blanks around', { email: ' a@example.com ' }, 'edit', null],
    ['edit ignores login name and password', { username: '', password: '' }, 'edit', null],
    ['first failing rule wins', { username: 'x', mobile: '1' }, 'add', '账号至少 2 个字符'],
  ] as const)('%s', (_n, change, mode, problem) => {
    expect(agentFormProblem({ ...good, ...change }, mode)).toBe(problem);
  });
});

describe('edit body', () => {
  it('sends no id_card when none was typed, and trims what it sends', () => {
    const form = { nickname: '小李', mobile: ' 13800138000 ', real_name: '李四', email: ' a@b.cn ', id_card: '  ' };
    expect(editBody(form)).toEqual({ nickname: '小李', mobile: '13800138000', real_name: '李四', email: 'a@b.cn' });
    expect(editBody({ ...form, id_card: ' 11010519491231002X ' }).id_card).toBe('11010519491231002X');
  });
});

describe('display helpers', () => {
  it.each([
    ['2026-03-01T09:30:12', '2026-03-01 09:30'],
    ['', '-'],
  ])('shortTime(%s)', (t, shown) => expect(shortTime(t)).toBe(shown));

  it.each([
    ['online', '在线'], ['busy', '忙碌'], ['break', '小休'], ['summary', '小结中'], ['offline', '离线'], ['away', 'away'],
  ])('status %s → %s', (s, label) => expect(agentStatusLabel(s)).toBe(label));

  it('download address drops trailing slashes', () => {
    expect(downloadAddress('https://site.example//')).toBe('https://site.example/download.html');
  });
});
