export { encodeWav, encodeDecodedAudio, mixDown, resample, toPcm16, durationLabel, WAV_SAMPLE_RATE, WAV_HEADER_BYTES } from './wav';
export type { DecodedAudio } from './wav';
export { useVoiceRecorder, browserRecorderPlatform, RecorderError } from './recorder';
export type { VoiceRecorder, VoiceClip, RecorderPlatform, RecorderFailure } from './recorder';
