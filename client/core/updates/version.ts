/** Reads the first three dotted parts as decimal integers; a part that is not a number, or is missing, is 0. */
function versionParts(version: string): [number, number, number] {
  const parts = String(version ?? '').trim().split('.');
  const read = (i: number): number => {
    const part = parts[i];
    return part !== undefined && /^\d+$/.test(part) ? Number(part) : 0;
  };
  return [read(0), read(1), read(2)];
}

/** Negative when a < b, 0 when equal, positive when a > b; the first differing part decides. */
export function compareVersions(a: string, b: string): number {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < 3; i++) {
    if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return 0;
}

export function isNewerVersion(candidate: string, installed: string): boolean {
  return compareVersions(candidate, installed) > 0;
}
