// Test helper for pages that use the blocking dialogs: records alerts and answers confirm and prompt from
// queues. The test environment has no real dialogs, so pages are exercised through these stand-ins.
import { vi } from 'vitest';

export interface DialogLog {
  alerts: string[];
  confirms: string[];
  prompts: { message: string; initial: string }[];
}

export function stubDialogs(answers: { confirm?: boolean[]; prompt?: (string | null)[] } = {}): DialogLog {
  const log: DialogLog = { alerts: [], confirms: [], prompts: [] };
  const confirms = [...(answers.confirm ?? [])];
  const prompts = [...(answers.prompt ?? [])];
  vi.stubGlobal('alert', (m?: unknown) => void log.alerts.push(String(m)));
  vi.stubGlobal('confirm', (m?: string) => {
    log.confirms.push(String(m));
    return confirms.length ? confirms.shift()! : true;
  });
  vi.stubGlobal('prompt', (m?: string, initial?: string) => {
    log.prompts.push({ message: String(m), initial: initial ?? '' });
    return prompts.length ? prompts.shift()! : null;
  });
  return log;
}
