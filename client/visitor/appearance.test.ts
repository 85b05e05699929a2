import { describe, expect, it } from 'vitest';
import { cardVariables, initialAppearance, windowTitle, withSettings } from './appearance';
import { embedChatAddress, exampleCode, iframeCode, launcherCode } from './embedCode';

describe('appearance', () => {
  // The site's launcher takes the window settings' primary colour; the window takes the same one.
  it.each([
    ['no settings: the product colours', { bg: '', primary: '' }, {}],
    ['the tenant colour', { bg: '', primary: '#059669' }, { '--qvo-primary': '#059669', '--qvo-primary-dark': '#059669', '--qvo-gradient': '#059669' }],
    ['a background too', { bg: '#fff7ed', primary: '#ea580c' }, { '--chat-bg': '#fff7ed', '--qvo-primary': '#ea580c', '--qvo-primary-dark': '#ea580c', '--qvo-gradient': '#ea580c' }],
    ['a colour that would break out of the declaration is dropped', { bg: '', primary: 'red;}body{display:none' }, {}],
  ])('card colours: %s', (_name, look, expected) => {
    expect(cardVariables(look)).toEqual(expected);
  });

  it('the window settings bring the primary colour', () => {
    const p = new URLSearchParams('');
    expect(withSettings(initialAppearance(p, true), p, { primary_color: '#7c3aed' }).primary).toBe('#7c3aed');
  });

  it.each([
    ['', false, { transparent: false, fill: false, bg: '' }],
    ['', true, { transparent: true, fill: true, bg: '' }],
    ['?bg=%23f0f0f0', true, { transparent: false, fill: false, bg: '#f0f0f0' }],
    ['?bg=%20Transparent%20&embed=0', true, { transparent: true, fill: false, bg: '' }],
    ['?bg=none', false, { transparent: true, fill: false, bg: '' }],
    ['?transparent=0', true, { transparent: false, fill: true }],
    ['?transparent&embed', false, { transparent: true, fill: true }],
  ])('%s in frame %s', (query, inFrame, expected) => {
    expect(initialAppearance(new URLSearchParams(query), inFrame)).toMatchObject(expected);
  });

  it('settings fill what the URL left open; the URL wins', () => {
    const p = new URLSearchParams('?phone_verify=0&title=URL标题');
    const a = withSettings(initialAppearance(p, true), p, { phone_verify: true, bg_color: '#111', title: '租户标题' });
    expect([a.phoneBar, a.bg, a.transparent, a.tenantTitle]).toEqual([false, '#111', true, '租户标题']);
    expect(windowTitle(p, a.tenantTitle, 'Quelvo智能客服')).toBe('URL标题');
    const bare = new URLSearchParams('');
    const b = withSettings(initialAppearance(bare, false), bare, { phone_verify: false, title: '租户标题' });
    expect([b.phoneBar, windowTitle(bare, b.tenantTitle, 'x')]).toEqual([false, '租户标题']);
    expect(withSettings(b, bare, null)).toBe(b);
  });
});

describe('integration code', () => {
  const ctx = (query: string) => ({ origin: 'https://kf.example', hostname: 'kf.example', params: new URLSearchParams(query), lang: 'zh' });

  it('builds the chat address from source or host and the tenant', () => {
    expect(embedChatAddress(ctx(''))).toBe('https://kf.example/chat?source=kf.example&company=1');
    expect(embedChatAddress(ctx('?source=a b&company_id=5'), [['embed', '1']])).toBe(
      'https://kf.example/chat?source=a%20b&company=5&embed=1',
    );
  });

  it('launcher code names the page channel, or shows the commented example of 17', () => {
    const withChannel = launcherCode(ctx('?channel_id=4'));
    expect(withChannel).toContain('    channelId: 4, // 渠道 ID，按该渠道的客服窗口设置覆盖\n');
    expect(withChannel).not.toContain('17');
    const without = launcherCode(ctx(''));
    expect(without).toContain('// channelId: 17, // 渠道 ID，按该渠道的客服窗口设置覆盖（「渠道管理 - 嵌入代码」里生成会自动带上）');
    expect(without).toContain('companyId: 1, // 租户 ID，缺省按 chatUrl 上的 company 参数');
    expect(without.split('\n').pop()).toBe('<script src="https://kf.example/widget.js"></script>');
  });

  it('iframe and example code', () => {
    expect(iframeCode(ctx(''))).toBe(
      '<iframe src="https://kf.example/chat?source=kf.example&company=1&embed=1&transparent=1" title="客服窗口" ' +
        'allow="microphone; camera; autoplay; fullscreen" allowtransparency="true" style="width:100%;height:100vh;border:0;"></iframe>',
    );
    expect(exampleCode(ctx('?channel_id=4'))).toContain(
      'chatUrl: "https://kf.example/chat?source=kf.example&company=1&bot_id=1&title=%E5%95%86%E5%9F%8E%E5%AE%A2%E6%9C%8D",\n    companyId: 1,\n    channelId: 4',
    );
  });
});
