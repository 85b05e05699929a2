import { describe, expect, it } from 'vitest';
import { createBrowserAlerts, titleWithCount, type NotificationApi } from './browserAlerts';

function fakeNotifications(start: NotificationPermission, answer: NotificationPermission) {
  const shown: { title: string; body: string }[] = [];
  let asked = 0;
  const Api = class {
    static permission: NotificationPermission = start;
    static async requestPermission(): Promise<NotificationPermission> {
      asked++;
      Api.permission = answer;
      return answer;
    }
    constructor(title: string, options?: NotificationOptions) {
      shown.push({ title, body: options?.body ?? '' });
    }
  };
  return { Api: Api as unknown as NotificationApi, shown, asked: () => asked };
}

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

describe('browser alerts', () => {
  it.each([
    ['granted: shown and chimed', 'granted', 'granted', false, 1, 1],
    ['not decided: nothing shown until asked', 'default', 'granted', false, 0, 1],
    ['denied: chime only', 'denied', 'denied', false, 0, 1],
    ['muted: shown without sound', 'granted', 'granted', true, 1, 0],
  ] as const)('%s', (_name, start, answer, muted, notes, beeps) => {
    const fake = fakeNotifications(start, answer);
    let chimes = 0;
    const storage = memoryStorage();
    if (muted) storage.setItem('mute', '1');
    const alerts = createBrowserAlerts({ notifications: () => fake.Api, storage, mutedKey: 'mute', beep: () => chimes++ });
    alerts.notify('新消息', '陈先生：在吗');
    expect(fake.shown).toHaveLength(notes);
    if (notes) expect(fake.shown[0]).toEqual({ title: '新消息', body: '陈先生：在吗' });
    expect(chimes).toBe(beeps);
    expect(fake.asked()).toBe(0); // never asked without a click
  });

  it('asks once, from the agent, and notifies after the grant; the mute choice is kept', async () => {
    const fake = fakeNotifications('default', 'granted');
    const storage = memoryStorage();
    const alerts = createBrowserAlerts({ notifications: () => fake.Api, storage, mutedKey: 'mute', beep: () => undefined });
    expect(alerts.permission.value).toBe('default');
    await alerts.askPermission();
    await alerts.askPermission();
    expect(fake.asked()).toBe(1);
    expect(alerts.permission.value).toBe('granted');
    alerts.notify('会话已分配给您', '可在「进行中」查看');
    expect(fake.shown.map((n) => n.title)).toEqual(['会话已分配给您']);
    alerts.toggleMuted();
    expect(storage.getItem('mute')).toBe('1');
    expect(createBrowserAlerts({ notifications: () => undefined, storage, mutedKey: 'mute', beep: () => undefined }).muted.value).toBe(true);
  });

  it('without a Notification API the page still chimes', () => {
    let chimes = 0;
    const alerts = createBrowserAlerts({ notifications: () => undefined, storage: memoryStorage(), mutedKey: 'm', beep: () => chimes++ });
    expect(alerts.permission.value).toBe('unsupported');
    alerts.notify('新会话排队', '客户进入排队，请及时接入');
    expect(chimes).toBe(1);
  });

  it.each([
    [0, '坐席工作台'],
    [3, '(3) 坐席工作台'],
    [120, '(99+) 坐席工作台'],
  ])('title with %i waiting things', (n, title) => {
    expect(titleWithCount('坐席工作台', n)).toBe(title);
  });
});
