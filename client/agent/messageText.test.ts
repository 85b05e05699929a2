import { describe, it, expect } from 'vitest';
import { mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { messageHtml } from './messageText';

/** Renders the HTML the way the message row does (v-html) so the browser's parser has the last word. */
function render(text: string): HTMLElement {
  const Row = defineComponent({ setup: () => () => h('div', { innerHTML: messageHtml(text) }) });
  return mount(Row, { attachTo: document.body }).element as HTMLElement;
}

describe('message text', () => {
  it('shows markup from a visitor as text and turns the address into one link', () => {
    const el = render('<img src=x onerror=alert(1)> 看这里 https://shop.example.com/p?id=1&x=2 谢谢');
    expect(el.querySelectorAll('img')).toHaveLength(0);
    expect(el.textContent).toContain('<img src=x onerror=alert(1)>');
    const links = el.querySelectorAll('a');
    expect(links).toHaveLength(1);
    expect(links[0].getAttribute('href')).toBe('https://shop.example.com/p?id=1&x=2');
    expect(links[0].getAttribute('target')).toBe('_blank');
    expect(links[0].textContent).toBe('https://shop.example.com/p?id=1&x=2');
  });

  it.each([
    // an address ends at a blank or "<"
    ['http://a.cn<b>bold</b>', ['http://a.cn'], '<b>bold</b>'],
    ['https://x.io/a https://y.io/b', ['https://x.io/a', 'https://y.io/b'], ''],
    // a quote inside an address cannot open a new attribute
    ['https://e.com/"onmouseover="alert(1)', ['https://e.com/"onmouseover="alert(1)'], ''],
    // only http and https become links
    ['javascript:alert(1) ftp://f.cn', [], 'javascript:alert(1)'],
    ['<script>alert(1)</script>', [], '<script>alert(1)</script>'],
  ])('%s', (text, hrefs, visible) => {
    const el = render(text);
    const links = Array.from(el.querySelectorAll('a'));
    expect(links.map((a) => a.getAttribute('href'))).toEqual(hrefs);
    for (const a of links) expect(a.attributes.length).toBe(3);
    expect(el.querySelectorAll('script, b, img')).toHaveLength(0);
    expect(el.textContent).toContain(visible);
  });
});
