import { describe, expect, it } from 'vitest';
import { previewBox, previewChips, publicAddress, settingsEmbedCode } from './embed';
import { defaultForm, formFromAnswer, isImageAddress, minutesToSave, pairsToSave, tenantOf } from './settingsForm';

describe('settings load and save rules', () => {
  it('saves every key in the order of the settings table, both languages side by side', () => {
    const keys = pairsToSave(defaultForm()).map((p) => p.key);
    expect(keys).toEqual([
      'welcome_zh', 'welcome_en', 'quick_questions_zh', 'quick_questions_en', 'fallback_zh', 'fallback_en',
      'ai_enabled', 'kb_miss_handoff', 'auto_accept_single_agent', 'waiting_idle_close_enabled',
      'waiting_idle_close_minutes', 'widget_width', 'widget_height', 'widget_primary_color', 'widget_position',
      'widget_auto_open', 'widget_title_zh', 'widget_title_en', 'widget_subtitle_zh', 'widget_subtitle_en',
      'widget_bubble_text_zh', 'widget_bubble_text_en', 'widget_quick_limit', 'widget_quick_label_zh',
      'widget_quick_label_en', 'widget_bg_color', 'widget_phone_verify', 'widget_launcher_icon',
      'widget_offset_x', 'widget_offset_y',
    ]);
  });

  it.each([
    ['90.4', '90'],
    ['5000', '1440'],
    ['-3', ''],
    ['abc', ''],
    ['  ', ''],
    ['', ''],
    ['0', '0'],
  ])('minutes %j are saved as %j', (typed, saved) => {
    expect(minutesToSave(typed)).toBe(saved);
  });

  it('reads switches, positions and numbers as the load rules say, and a switch saved off loads off', () => {
    const f = formFromAnswer({
      widget_position: 'left',
      kb_miss_handoff: false,
      auto_accept_single_agent: '0',
      widget_phone_verify: '1',
      widget_width: '0',
      widget_offset_x: null,
      welcome_zh: '',
      company_id: 7,
    });
    expect(f.widget_position).toBe('bottom-left');
    expect(f.kb_miss_handoff).toBe(false);
    expect(f.auto_accept_single_agent).toBe(false);
    expect(f.waiting_idle_close_enabled).toBe(true); // absent: on
    expect(f.widget_phone_verify).toBe(true);
    expect(f.widget_width).toBe(368);
    expect(f.widget_offset_x).toBe(24);
    expect(f.widget_title_zh).toBe(''); // the answer replaces the defaults, empty values included
    expect(formFromAnswer({ widget_phone_verify: '0' }).widget_phone_verify).toBe(false);
    expect(formFromAnswer({}).widget_phone_verify).toBe(true);
    expect(formFromAnswer({ ai_enabled: false }).ai_enabled).toBe(false);
    expect(formFromAnswer({}).ai_enabled).toBe(true);

    // Round trip: what is saved loads back as the same form.
    const saved = Object.fromEntries(pairsToSave({ ...f, kb_miss_handoff: false, ai_enabled: false }).map((p) => [p.key, p.value]));
    const back = formFromAnswer(saved);
    expect(back.kb_miss_handoff).toBe(false);
    expect(back.ai_enabled).toBe(false);
    expect(back.widget_position).toBe('bottom-left');
    expect(saved.widget_position).toBe('bottom-left');
  });

  it('saves empty offsets and auto-open as "0"', () => {
    const pairs = Object.fromEntries(
      pairsToSave({ ...defaultForm(), widget_offset_x: null, widget_auto_open: null }).map((p) => [p.key, p.value]),
    );
    expect(pairs.widget_offset_x).toBe('0');
    expect(pairs.widget_auto_open).toBe('0');
  });

  it('tells image addresses from text icons', () => {
    expect(isImageAddress(' HTTPS://cdn.example.com/a.png')).toBe(true);
    expect(isImageAddress('Http://x/y.gif')).toBe(true);
    expect(isImageAddress('🤖')).toBe(false);
    expect(isImageAddress('/api/uploads/a.png')).toBe(false);
  });
});

describe('embed code and preview', () => {
  it('uses the public address and the tenant, 1 when the settings carry none', () => {
    expect(tenantOf({})).toBe(1);
    expect(tenantOf({ company_id: 12 })).toBe(12);
    const origin = publicAddress(undefined, 'https://kf.example.com/', 'qvo://app');
    expect(origin).toBe('https://kf.example.com');
    expect(publicAddress('https://public.example.com', 'http://127.0.0.1:8000', 'qvo://app')).toBe('https://public.example.com');
    expect(publicAddress(undefined, '', 'http://127.0.0.1:8000')).toBe('http://127.0.0.1:8000');
    const code = settingsEmbedCode(origin, tenantOf({})).split('\n');
    expect(code[0]).toBe('<script src="https://kf.example.com/widget.js"></script>');
    expect(code).toContain('    chatUrl: "https://kf.example.com/chat?company=1",');
    expect(code).toContain('    companyId: 1,   // 租户 ID，缺省按 chatUrl 上的 company 参数');
    expect(code.filter((l) => l.trimStart().startsWith('// ') && l.includes(':')).length).toBe(7);
    expect(code[code.length - 1]).toBe('</script>');
    expect(code.join('\n')).not.toContain('qvo://app');
  });

  it('places the scaled panel and launcher by position and offsets', () => {
    const top = previewBox({ width: 368, height: 520, position: 'top-left', offsetX: 24, offsetY: 24 });
    expect(top.stageHeight).toBe(312 + 70);
    expect(top.panel).toEqual({ width: '221px', height: '312px', left: '14px', top: `${14 + 46}px` });
    expect(top.launcher).toEqual({ left: '14px', top: '14px' });
    const bottom = previewBox({ width: 300, height: 360, position: 'bottom-right', offsetX: 0, offsetY: 10 });
    expect(bottom.panel).toMatchObject({ right: '0px', bottom: `${6 + 58}px` });
    expect(previewChips(0)).toEqual([]);
    expect(previewChips(7)).toEqual(['问题 1', '问题 2', '问题 3', '问题 4']);
  });
});
