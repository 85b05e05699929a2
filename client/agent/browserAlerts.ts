import { ref, type InjectionKey } from 'vue';

/** The part of the browser's Notification API the workbench uses. */
export interface NotificationApi {
  readonly permission: NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  new (title: string, options?: NotificationOptions): unknown;
}

export interface BrowserAlertDeps {
  /** The browser's Notification constructor, or undefined where there is none. */
  notifications: () => NotificationApi | undefined;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  mutedKey: string;
  /** Plays the short alert sound. */
  beep(): void;
}

/**
 * Alerts of the workbench in a plain browser (the desktop host has its own): a system notification once the
 * agent allowed them (asked from a click, never on load), and a short sound that can be muted.
 */
export function createBrowserAlerts(deps: BrowserAlertDeps) {
  const muted = ref(deps.storage.getItem(deps.mutedKey) === '1');
  const permission = ref<NotificationPermission | 'unsupported'>(deps.notifications()?.permission ?? 'unsupported');

  function notify(title: string, body: string): void {
    const Api = deps.notifications();
    if (Api && Api.permission === 'granted') {
      try {
        new Api(title, { body, tag: `${title}|${body}` });
      } catch {
        /* a browser that only allows notifications from a service worker */
      }
    }
    if (!muted.value) {
      try {
        deps.beep();
      } catch {
        /* no sound device */
      }
    }
  }

  /** Asks for permission; only from a click, and only while the agent has not decided yet. */
  async function askPermission(): Promise<void> {
    const Api = deps.notifications();
    if (!Api || Api.permission !== 'default') return;
    try {
      permission.value = await Api.requestPermission();
    } catch {
      permission.value = Api.permission;
    }
  }

  function toggleMuted(): void {
    muted.value = !muted.value;
    if (muted.value) deps.storage.setItem(deps.mutedKey, '1');
    else deps.storage.removeItem(deps.mutedKey);
  }

  return { muted, permission, notify, askPermission, toggleMuted };
}

export type BrowserAlerts = ReturnType<typeof createBrowserAlerts>;

/** The workbench's browser alerts; null inside the desktop host, whose bridge shows the notifications. */
export const BROWSER_ALERTS_KEY: InjectionKey<BrowserAlerts | null> = Symbol('browser-alerts');

/** The tab title with the number of things waiting for the agent in front, e.g. "(3) 坐席工作台". */
export function titleWithCount(base: string, count: number): string {
  return count > 0 ? `(${count > 99 ? '99+' : count}) ${base}` : base;
}

let audio: AudioContext | null = null;

/** A 0.15 s two-tone chime made on the spot (no sound file to load). */
export function chime(): void {
  const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctor) return;
  audio ??= new Ctor();
  const ctx = audio;
  if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0.08, ctx.currentTime);
  gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + 0.3);
  gain.connect(ctx.destination);
  [880, 1320].forEach((hz, i) => {
    const tone = ctx.createOscillator();
    tone.frequency.value = hz;
    tone.connect(gain);
    tone.start(ctx.currentTime + i * 0.08);
    tone.stop(ctx.currentTime + i * 0.08 + 0.15);
  });
}
