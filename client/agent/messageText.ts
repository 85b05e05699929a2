/**
 * Message text → the only HTML the workbench builds from visitor or agent text: everything escaped first,
 * then each http(s) address turned into a link that opens in a new window. Quotes are escaped as well so
 * that an address can never leave its href attribute.
 */

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Applied to escaped text: an address runs to the next blank or "<" (which is "&lt;" once escaped).
const ADDRESS = /https?:\/\/(?:(?!&lt;)[^\s<])+/g;

export function messageHtml(text: string | undefined | null): string {
  return escapeHtml(text ?? '').replace(
    ADDRESS,
    (url) => `<a href="${url}" target="_blank" rel="noopener noreferrer">${url}</a>`,
  );
}
