// Message text as the page shows it: plain text with web addresses made into links. The parts are rendered
// as text nodes and anchors, so nothing in a message can become markup.

export interface TextPart {
  text: string;
  /** Set for a web address. */
  href?: string;
}

/** Splits text into plain runs and runs that start "http://" or "https://" and end before a blank or "<". */
export function linkParts(content: string): TextPart[] {
  const parts: TextPart[] = [];
  const re = /https?:\/\/[^\s<]+/gi;
  let last = 0;
  for (let m = re.exec(content); m; m = re.exec(content)) {
    if (m.index > last) parts.push({ text: content.slice(last, m.index) });
    parts.push({ text: m[0], href: m[0] });
    last = m.index + m[0].length;
  }
  if (last < content.length) parts.push({ text: content.slice(last) });
  return parts;
}

export type MediaKind = 'text' | 'image' | 'video' | 'audio' | 'link' | 'file';

/** Empty or "text" is text; a type this page does not know is offered as a file when it has an address. */
export function mediaKind(mediaType: string, mediaUrl = ''): MediaKind {
  const k = (mediaType || '').toLowerCase();
  if (k === 'image' || k === 'video' || k === 'audio' || k === 'link' || k === 'file') return k;
  return k && k !== 'text' && mediaUrl ? 'file' : 'text';
}
