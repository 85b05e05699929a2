import { describe, expect, it } from 'vitest';
import { followBottom } from './followBottom';

/** A list whose sizes the test sets (the test DOM does no layout). */
function list(clientHeight: number) {
  const el = document.createElement('div');
  const img = document.createElement('img');
  el.appendChild(img);
  let content = 1000;
  Object.defineProperty(el, 'clientHeight', { get: () => clientHeight });
  Object.defineProperty(el, 'scrollHeight', { get: () => content });
  return { el, img, grow: (px: number) => (content += px) };
}

describe('followBottom', () => {
  it.each([
    ['the reader is at the newest message: a picture that loads keeps it in view', 600, true],
    ['the reader scrolled up to older messages: they stay where they are', 100, false],
  ])('%s', (_name, scrolledTo, follows) => {
    const { el, img, grow } = list(400);
    const stop = followBottom(el);
    for (const top of [600, scrolledTo]) {
      el.scrollTop = top;
      el.dispatchEvent(new Event('scroll'));
    }
    grow(240);
    img.dispatchEvent(new Event('load'));
    expect(el.scrollTop).toBe(follows ? 1240 : scrolledTo);
    stop();
  });

  it('a scroll that lands after more content arrived still counts as following', () => {
    const { el, img, grow } = list(400);
    const stop = followBottom(el);
    el.scrollTop = 600; // the page scrolled to the bottom …
    grow(500); // … and more messages were rendered before the scroll event came
    el.dispatchEvent(new Event('scroll'));
    img.dispatchEvent(new Event('load'));
    expect(el.scrollTop).toBe(1500);
    stop();
  });

  it('does nothing once detached', () => {
    const { el, img, grow } = list(400);
    const stop = followBottom(el);
    el.scrollTop = 600;
    stop();
    grow(240);
    img.dispatchEvent(new Event('load'));
    expect(el.scrollTop).toBe(600);
  });
});
