import { ref, getCurrentScope, onScopeDispose, type Ref } from 'vue';
import { encodeDecodedAudio, durationLabel, type DecodedAudio } from './wav';

/** Why a recording could not start or be turned into WAV. */
export type RecorderFailure = 'unsupported' | 'denied' | 'decode';

export class RecorderError extends Error {
  constructor(
    readonly kind: RecorderFailure,
    /** The platform's own explanation (for "无法访问麦克风：{detail}"). */
    readonly detail: string,
  ) {
    super(detail);
    this.name = 'RecorderError';
  }
}

/** A finished recording, already encoded as 16 000 Hz mono 16-bit WAV. */
export interface VoiceClip {
  wav: Blob;
  /** Length of the WAV file in bytes. */
  bytes: number;
  /** Whole seconds counted while recording. */
  seconds: number;
  /** "{minutes}:{seconds}" with two-digit seconds. */
  label: string;
}

/** What the recorder needs from the platform; the browser's is the default, tests pass their own. */
export interface RecorderPlatform {
  supported(): boolean;
  openMicrophone(): Promise<MediaStream>;
  createRecorder(stream: MediaStream): MediaRecorder;
  decode(data: ArrayBuffer): Promise<DecodedAudio>;
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message || err.name;
  return String(err ?? '');
}

export const browserRecorderPlatform: RecorderPlatform = {
  supported: () =>
    typeof navigator !== 'undefined' &&
    !!navigator.mediaDevices?.getUserMedia &&
    typeof MediaRecorder !== 'undefined',
  openMicrophone: () => navigator.mediaDevices.getUserMedia({ audio: true }),
  createRecorder: (stream) => new MediaRecorder(stream),
  async decode(data) {
    const Ctx: typeof AudioContext | undefined =
      window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctx) throw new Error('AudioContext unavailable');
    const ctx = new Ctx();
    try {
      return await ctx.decodeAudioData(data);
    } finally {
      void ctx.close().catch(() => undefined);
    }
  },
};

export interface VoiceRecorder {
  recording: Ref<boolean>;
  /** Whole seconds recorded so far; shown on the record button, back to 0 after stop. */
  seconds: Ref<number>;
  /** Opens the microphone and starts recording. Rejects with a RecorderError ('unsupported' or 'denied'). */
  start(): Promise<void>;
  /** Stops, releases the microphone and encodes. Resolves null for an empty recording. */
  stop(): Promise<VoiceClip | null>;
  /** Stops and releases everything without producing a clip (page left). */
  cancel(): void;
}

/** Microphone recorder: press once to start, once more to stop; the result is a WAV clip. */
export function useVoiceRecorder(platform: RecorderPlatform = browserRecorderPlatform): VoiceRecorder {
  const recording = ref(false);
  const seconds = ref(0);
  let stream: MediaStream | null = null;
  let recorder: MediaRecorder | null = null;
  let chunks: Blob[] = [];
  let ticker: ReturnType<typeof setInterval> | null = null;

  function release(): void {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
    stream?.getTracks().forEach((t) => t.stop());
    stream = null;
    recorder = null;
    recording.value = false;
  }

  async function start(): Promise<void> {
    if (recording.value) return;
    if (!platform.supported()) throw new RecorderError('unsupported', '当前浏览器不支持录音');
    let opened: MediaStream;
    try {
      opened = await platform.openMicrophone();
    } catch (err) {
      throw new RecorderError('denied', errorText(err));
    }
    stream = opened;
    chunks = [];
    try {
      recorder = platform.createRecorder(opened);
      recorder.addEventListener('dataavailable', (e: BlobEvent) => {
        if (e.data && e.data.size > 0) chunks.push(e.data);
      });
      recorder.start();
    } catch (err) {
      release();
      throw new RecorderError('denied', errorText(err));
    }
    seconds.value = 0;
    recording.value = true;
    ticker = setInterval(() => {
      seconds.value += 1;
    }, 1000);
  }

  async function stop(): Promise<VoiceClip | null> {
    const active = recorder;
    if (!recording.value || !active) return null;
    const counted = seconds.value;
    const stopped = new Promise<void>((resolve) => {
      if (active.state === 'inactive') resolve();
      else active.addEventListener('stop', () => resolve(), { once: true });
    });
    try {
      active.stop();
    } catch {
      /* already stopped */
    }
    await stopped;
    release();
    seconds.value = 0;
    const parts = chunks;
    chunks = [];
    if (parts.length === 0) return null;
    const blob = new Blob(parts, { type: parts[0].type || active.mimeType || '' });
    if (blob.size === 0) return null;
    let decoded: DecodedAudio;
    try {
      decoded = await platform.decode(await blob.arrayBuffer());
    } catch (err) {
      throw new RecorderError('decode', errorText(err));
    }
    if (decoded.numberOfChannels === 0 || decoded.getChannelData(0).length === 0) return null;
    const wav = encodeDecodedAudio(decoded);
    return {
      wav: new Blob([wav], { type: 'audio/wav' }),
      bytes: wav.byteLength,
      seconds: counted,
      label: durationLabel(counted),
    };
  }

  function cancel(): void {
    try {
      if (recorder && recorder.state !== 'inactive') recorder.stop();
    } catch {
      /* ignore */
    }
    chunks = [];
    release();
    seconds.value = 0;
  }

  if (getCurrentScope()) onScopeDispose(cancel);

  return { recording, seconds, start, stop, cancel };
}
