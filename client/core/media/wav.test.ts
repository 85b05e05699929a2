import { describe, it, expect } from 'vitest';
import { encodeWav, encodeDecodedAudio, mixDown, durationLabel, toPcm16 } from './wav';

function ascii(view: DataView, offset: number, length: number): string {
  let s = '';
  for (let i = 0; i < length; i++) s += String.fromCharCode(view.getUint8(offset + i));
  return s;
}

describe('encodeWav', () => {
  it('writes the 44-byte little-endian PCM header', () => {
    const buf = encodeWav(new Float32Array(10), 16000);
    const v = new DataView(buf);
    expect(buf.byteLength).toBe(44 + 20);
    expect(ascii(v, 0, 4)).toBe('RIFF');
    expect(v.getUint32(4, true)).toBe(36 + 20);
    expect(ascii(v, 8, 8)).toBe('WAVEfmt ');
    expect(v.getUint32(16, true)).toBe(16);
    expect(v.getUint16(20, true)).toBe(1);
    expect(v.getUint16(22, true)).toBe(1);
    expect(v.getUint32(24, true)).toBe(16000);
    expect(v.getUint32(28, true)).toBe(32000);
    expect(v.getUint16(32, true)).toBe(2);
    expect(v.getUint16(34, true)).toBe(16);
    expect(ascii(v, 36, 4)).toBe('data');
    expect(v.getUint32(40, true)).toBe(20);
  });

  it.each([
    [48000, 48000, 16000],
    [44100, 44100, 16000],
    [44100, 1001, 363], // floor(1001 × 16000 / 44100) = 363.17…
    [8000, 100, 200],
    [16000, 0, 0],
  ])('resamples %i Hz × %i frames to %i samples at 16 kHz', (rate, frames, expected) => {
    const buf = encodeWav(new Float32Array(frames).fill(0.25), rate);
    const v = new DataView(buf);
    expect(v.getUint32(24, true)).toBe(16000);
    expect(v.getUint32(40, true)).toBe(expected * 2);
    expect(buf.byteLength).toBe(44 + expected * 2);
    if (expected > 0) expect(v.getInt16(44 + 2 * (expected - 1), true)).toBe(Math.trunc(0.25 * 32767));
  });

  it('keeps the waveform when downsampling (a ramp stays a ramp)', () => {
    const src = new Float32Array(48).map((_, i) => i / 48);
    const v = new DataView(encodeWav(src, 48000));
    const out = [0, 1, 2, 3].map((i) => v.getInt16(44 + 2 * i, true));
    expect(out).toEqual([0, Math.trunc((3 / 48) * 32767), Math.trunc((6 / 48) * 32767), Math.trunc((9 / 48) * 32767)]);
  });

  it('clamps and scales samples asymmetrically, truncating toward zero', () => {
    const cases: Array<[number, number]> = [
      [2, 32767],
      [1, 32767],
      [-1, -32768],
      [-3, -32768],
      [0.5, 16383], // 16383.5 truncated
      [-0.5, -16384],
      [-0.00001, 0], // −0.32768 truncates to 0, not −1
      [0, 0],
      [Number.NaN, 0],
    ];
    const v = new DataView(encodeWav(Float32Array.from(cases.map((c) => c[0])), 16000));
    cases.forEach(([, want], i) => expect(v.getInt16(44 + 2 * i, true)).toBe(want));
    expect(toPcm16(-0.5)).toBe(-16384);
  });
});

describe('multi-channel input', () => {
  it('mixes stereo down to the average before encoding', () => {
    expect(Array.from(mixDown([Float32Array.of(1, 0.5), Float32Array.of(-1, 0.5)]))).toEqual([0, 0.5]);
    const decoded = {
      numberOfChannels: 2,
      sampleRate: 32000,
      getChannelData: (c: number) => (c === 0 ? Float32Array.of(1, 1, 1, 1) : Float32Array.of(0, 0, 0, 0)),
    };
    const v = new DataView(encodeDecodedAudio(decoded));
    expect(v.getUint32(40, true)).toBe(4); // 4 frames at 32 kHz → 2 samples
    expect(v.getInt16(44, true)).toBe(16383);
  });
});

describe('durationLabel', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [75, '1:15'],
    [600, '10:00'],
  ])('%i s → %s', (s, label) => expect(durationLabel(s)).toBe(label));
});
