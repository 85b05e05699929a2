/**
 * Recording encoder shared by the agent workbench and the visitor chat page: whatever the microphone
 * produced becomes 16 000 Hz, mono, 16-bit little-endian PCM WAV with the classic 44-byte RIFF header.
 */

export const WAV_SAMPLE_RATE = 16000;
export const WAV_HEADER_BYTES = 44;

/** Averages any number of channels into one. Channels shorter than the longest count as silence. */
export function mixDown(channels: readonly Float32Array[]): Float32Array {
  if (channels.length === 0) return new Float32Array(0);
  if (channels.length === 1) return channels[0];
  const frames = Math.max(...channels.map((c) => c.length));
  const out = new Float32Array(frames);
  for (const channel of channels) {
    for (let i = 0; i < channel.length; i++) out[i] += channel[i];
  }
  for (let i = 0; i < frames; i++) out[i] /= channels.length;
  return out;
}

/**
 * Resamples mono audio to `targetRate` by linear interpolation.
 * Output length is floor(frames × targetRate / sourceRate).
 */
export function resample(samples: Float32Array, sourceRate: number, targetRate = WAV_SAMPLE_RATE): Float32Array {
  if (!(sourceRate > 0)) throw new RangeError(`invalid sample rate: ${sourceRate}`);
  if (sourceRate === targetRate) return samples;
  const length = Math.floor((samples.length * targetRate) / sourceRate);
  const out = new Float32Array(length);
  const step = sourceRate / targetRate;
  const last = samples.length - 1;
  for (let i = 0; i < length; i++) {
    const pos = i * step;
    const left = Math.floor(pos);
    const right = left < last ? left + 1 : last;
    const frac = pos - left;
    out[i] = samples[left] + (samples[right] - samples[left]) * frac;
  }
  return out;
}

/** One float sample in [-1, 1] (clamped) to signed 16-bit, truncated toward zero. */
export function toPcm16(sample: number): number {
  const s = Number.isNaN(sample) ? 0 : Math.max(-1, Math.min(1, sample));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/**
 * Encodes mono samples recorded at `sampleRate` as a 16 000 Hz mono 16-bit PCM WAV file.
 * Mix multi-channel audio down with `mixDown` first.
 */
export function encodeWav(samples: Float32Array, sampleRate: number): ArrayBuffer {
  const pcm = resample(samples, sampleRate, WAV_SAMPLE_RATE);
  const dataBytes = pcm.length * 2;
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + dataBytes);
  const view = new DataView(buffer);
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true); // size of the fmt chunk
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // one channel
  view.setUint32(24, WAV_SAMPLE_RATE, true);
  view.setUint32(28, WAV_SAMPLE_RATE * 2, true); // bytes per second
  view.setUint16(32, 2, true); // block alignment
  view.setUint16(34, 16, true); // bits per sample
  writeAscii(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  for (let i = 0; i < pcm.length; i++) view.setInt16(WAV_HEADER_BYTES + i * 2, toPcm16(pcm[i]), true);
  return buffer;
}

/** Minimal view of a decoded recording (the Web Audio AudioBuffer satisfies it). */
export interface DecodedAudio {
  readonly numberOfChannels: number;
  readonly sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

/** Encodes a decoded recording of any channel count and rate. */
export function encodeDecodedAudio(audio: DecodedAudio): ArrayBuffer {
  const channels: Float32Array[] = [];
  for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
  return encodeWav(mixDown(channels), audio.sampleRate);
}

/** Duration label of a recording: minutes, a colon, seconds as two digits (7 s → "0:07", 75 s → "1:15"). */
export function durationLabel(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(totalSeconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
