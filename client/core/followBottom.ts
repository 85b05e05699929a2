/**
 * Keeps a scrolling message list at its newest entry while the reader is there: content that grows after it
 * was shown (pictures and videos that load) or a window that gets smaller scrolls the list down again, and a
 * reader who scrolled up to read older messages is left where they are. Answers the function that detaches it.
 */
export function followBottom(el: HTMLElement, slack = 80): () => void {
  let following = true;
  let lastTop = el.scrollTop;
  // Only the reader scrolling up stops following: a scroll event that lands after the content grew again
  // (the page's own scroll to the bottom, then more messages) must not count as leaving the bottom.
  const onScroll = (): void => {
    const top = el.scrollTop;
    if (el.scrollHeight - top - el.clientHeight <= slack) following = true;
    else if (top < lastTop) following = false;
    lastTop = top;
  };
  // `load` does not bubble; listening in the capture phase sees every picture inside the list.
  const onGrown = (): void => {
    if (following) el.scrollTop = el.scrollHeight;
  };
  el.addEventListener('scroll', onScroll, { passive: true });
  el.addEventListener('load', onGrown, true);
  el.addEventListener('loadedmetadata', onGrown, true);
  const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onGrown);
  resized?.observe(el);
  return () => {
    resized?.disconnect();
    el.removeEventListener('scroll', onScroll);
    el.removeEventListener('load', onGrown, true);
    el.removeEventListener('loadedmetadata', onGrown, true);
  };
}
