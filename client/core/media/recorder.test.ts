import { describe, it, expect, vi, afterEach } from 'vitest';
import { useVoiceRecorder, RecorderError, type RecorderPlatform } from './recorder';

/** A MediaRecorder stand-in that emits the given chunks when stopped, as the browser's does. */
class FakeRecorder extends EventTarget {
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm';
  constructor(private readonly chunks: Blob[]) {
    super();
  }
  start(): void {
    this.state = 'recording';
  }
  stop(): void {
    this.state = 'inactive';
    queueMicrotask(() => {
      for (const data of this.chunks) this.dispatchEvent(Object.assign(new Event('dataavailable'), { data }));
      this.dispatchEvent(new Event('stop'));
    });
  }
}

function platform(chunks: Blob[], opts: { denied?: Error; supported?: boolean } = {}) {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  const decode = vi.fn(async () => ({
    numberOfChannels: 1,
    sampleRate: 48000,
    getChannelData: () => new Float32Array(4800).fill(0.1),
  }));
  const p: RecorderPlatform = {
    supported: () => opts.supported ?? true,
    openMicrophone: async () => {
      if (opts.denied) throw opts.denied;
      return stream;
    },
    createRecorder: () => new FakeRecorder(chunks) as unknown as MediaRecorder,
    decode,
  };
  return { p, track, decode };
}

afterEach(() => vi.useRealTimers());

describe('useVoiceRecorder', () => {
  it('counts seconds, releases the microphone on stop and yields a 16 kHz WAV with its label', async () => {
    vi.useFakeTimers();
    const { p, track } = platform([new Blob([new Uint8Array([1, 2, 3])], { type: 'audio/webm' })]);
    const rec = useVoiceRecorder(p);
    await rec.start();
    expect(rec.recording.value).toBe(true);
    vi.advanceTimersByTime(75_000);
    expect(rec.seconds.value).toBe(75);
    const clip = await rec.stop();
    expect(track.stop).toHaveBeenCalled();
    expect(rec.recording.value).toBe(false);
    expect(rec.seconds.value).toBe(0);
    expect(clip).not.toBeNull();
    expect(clip!.label).toBe('1:15');
    expect(clip!.bytes).toBe(44 + 1600 * 2); // 4 800 frames at 48 kHz → 1 600 samples
    expect(clip!.wav.type).toBe('audio/wav');
    expect(clip!.wav.size).toBe(clip!.bytes);
    vi.advanceTimersByTime(5000);
    expect(rec.seconds.value).toBe(0);
  });

  it('an empty recording yields nothing and is never decoded', async () => {
    const { p, decode, track } = platform([]);
    const rec = useVoiceRecorder(p);
    await rec.start();
    expect(await rec.stop()).toBeNull();
    expect(decode).not.toHaveBeenCalled();
    expect(track.stop).toHaveBeenCalled();
  });

  it.each([
    ['unsupported', platform([], { supported: false }).p, '当前浏览器不支持录音'],
    ['denied', platform([], { denied: new Error('Permission denied') }).p, 'Permission denied'],
  ])('refuses to start when %s', async (kind, p, detail) => {
    const rec = useVoiceRecorder(p);
    const err = await rec.start().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RecorderError);
    expect((err as RecorderError).kind).toBe(kind);
    expect((err as RecorderError).detail).toBe(detail);
    expect(rec.recording.value).toBe(false);
  });
});
