import { describe, it, expect, vi } from 'vitest';
import { ref } from 'vue';
import { useComposer } from './useComposer';
import { useOpenConversation } from './useOpenConversation';
import { RecorderError, type VoiceRecorder, type VoiceClip } from '../core/media';
import type { Conversation, OutgoingMessage } from './types';

function fakeRecorder(clip: VoiceClip | null, startError?: Error): VoiceRecorder {
  const recording = ref(false);
  return {
    recording,
    seconds: ref(0),
    start: vi.fn(async () => {
      if (startError) throw startError;
      recording.value = true;
    }),
    stop: vi.fn(async () => {
      recording.value = false;
      return clip;
    }),
    cancel: vi.fn(),
  };
}

async function setup(opts: { sendFails?: boolean; uploadFails?: boolean; recorder?: VoiceRecorder } = {}) {
  const chat = useOpenConversation({
    fetchHistory: async (id) => ({ session: { session_id: id, status: 'active' } as Conversation, messages: [{ sender: 'customer', content: '在吗' }] }),
    alert: () => undefined,
    errorText: () => '',
  });
  await chat.open({ session_id: 'web:1:abc', status: 'active' });
  const sent: OutgoingMessage[] = [];
  const deps = {
    current: chat.current,
    appendEcho: chat.appendEcho,
    removeEcho: chat.removeEcho,
    scrollToBottom: vi.fn(),
    sendMessage: vi.fn(async (body: OutgoingMessage) => {
      sent.push(body);
      if (opts.sendFails) throw new Error('会话已结束');
    }),
    upload: vi.fn(async (file: Blob, name: string, _onProgress?: (f: number) => void) => {
      if (opts.uploadFails) throw new Error('类型不允许');
      return { media_type: 'image', url: `/uploads/${name}`, file_name: name, size: 0 };
    }),
    alert: vi.fn(),
    errorText: (e: unknown) => (e instanceof Error ? e.message : ''),
    recorder: opts.recorder ?? fakeRecorder(null),
    now: () => 1700000000000,
  };
  return { chat, deps, sent, composer: useComposer(deps) };
}

const sizedFile = (size: number, name = 'a.png') => {
  const f = new File(['x'], name, { type: 'image/png' });
  Object.defineProperty(f, 'size', { value: size });
  return f;
};

describe('composer', () => {
  it('sends trimmed text with a local echo; a failure removes the echo and restores the text', async () => {
    const ok = await setup();
    ok.composer.text.value = '  您好  ';
    await ok.composer.sendText();
    expect(ok.sent).toEqual([{ session_id: 'web:1:abc', content: '您好', media_type: '' }]);
    expect(ok.chat.messages.value.map((m) => m.content)).toEqual(['在吗', '您好']);
    expect(ok.composer.text.value).toBe('');

    const bad = await setup({ sendFails: true });
    bad.composer.text.value = '稍等';
    await bad.composer.sendText();
    expect(bad.chat.messages.value.map((m) => m.content)).toEqual(['在吗']);
    expect(bad.composer.text.value).toBe('稍等');
    expect(bad.deps.alert).toHaveBeenCalledWith('发送失败：会话已结束');

    bad.composer.text.value = '   ';
    await bad.composer.sendText();
    expect(bad.sent).toHaveLength(1);
  });

  it.each([
    [52_428_800, true],
    [52_428_801, false],
  ])('a file of %i bytes uploads: %s', async (size, uploads) => {
    const { composer, deps, sent } = await setup();
    await composer.sendFile(sizedFile(size));
    expect(deps.upload).toHaveBeenCalledTimes(uploads ? 1 : 0);
    if (uploads) expect(sent[0]).toMatchObject({ media_type: 'image', media_url: '/uploads/a.png', file_name: 'a.png', file_size: size });
    else expect(deps.alert).toHaveBeenCalledWith('文件不能超过 50MB');
  });

  it('shows how much of the file has been sent while it uploads', async () => {
    const { composer, deps } = await setup();
    const seen: number[] = [];
    deps.upload.mockImplementationOnce(async (_file: Blob, name: string, onProgress?: (f: number) => void) => {
      for (const f of [0.1, 0.555, 1]) {
        onProgress?.(f);
        seen.push(composer.uploadPercent.value);
      }
      return { media_type: 'file', url: `/uploads/${name}`, file_name: name, size: 10 };
    });
    const sending = composer.sendFile(sizedFile(10, 'big.zip'));
    expect(composer.uploading.value).toBe(true);
    await sending;
    expect(seen).toEqual([10, 56, 100]);
    expect(composer.uploading.value).toBe(false);
  });

  it('resets the chooser so the same file uploads twice; upload and send failures send or keep nothing', async () => {
    const { composer, deps } = await setup();
    const input = document.createElement('input');
    input.type = 'file';
    const file = sizedFile(10);
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(input, 'files', { value: [file], configurable: true });
      await composer.onFileChosen(input);
      expect(input.value).toBe('');
    }
    expect(deps.upload).toHaveBeenCalledTimes(2);

    const up = await setup({ uploadFails: true });
    await up.composer.sendFile(sizedFile(10));
    expect(up.deps.alert).toHaveBeenCalledWith('上传失败：类型不允许');
    expect(up.sent).toHaveLength(0);

    const send = await setup({ sendFails: true });
    await send.composer.sendFile(sizedFile(10));
    expect(send.chat.messages.value).toHaveLength(1);
    expect(send.deps.alert).toHaveBeenCalledWith('媒体消息发送失败，请确认会话仍为“进行中”后重试');
  });

  it.each([
    ['', 'https://x.cn/p', { content: '链接', file_name: 'https://x.cn/p' }],
    ['  新品  ', ' https://x.cn/p ', { content: '新品', file_name: '新品' }],
  ])('link titled %j', async (title, url, expected) => {
    const { composer, sent } = await setup();
    composer.linkOpen.value = true;
    composer.linkTitle.value = title;
    composer.linkUrl.value = url;
    await composer.sendLink();
    expect(sent[0]).toEqual({ session_id: 'web:1:abc', media_type: 'link', media_url: 'https://x.cn/p', file_size: 0, ...expected });
    expect(composer.linkOpen.value).toBe(false);
    expect(composer.linkUrl.value).toBe('');
  });

  it('records a voice message: WAV upload named by time, then an audio message with its label and size', async () => {
    const clip: VoiceClip = { wav: new Blob([new Uint8Array(44 + 3200)], { type: 'audio/wav' }), bytes: 3244, seconds: 75, label: '1:15' };
    const { composer, deps, sent } = await setup({ recorder: fakeRecorder(clip) });
    await composer.toggleRecording();
    expect(deps.recorder.recording.value).toBe(true);
    await composer.toggleRecording();
    expect(deps.upload).toHaveBeenCalledWith(clip.wav, '语音_1700000000000.wav');
    expect(sent[0]).toEqual({
      session_id: 'web:1:abc',
      content: '1:15',
      media_type: 'audio',
      media_url: '/uploads/语音_1700000000000.wav',
      file_name: '语音_1700000000000.wav',
      file_size: 3244,
    });
  });

  it.each([
    [new RecorderError('unsupported', '当前浏览器不支持录音'), '当前浏览器不支持录音'],
    [new RecorderError('denied', 'Permission denied'), '无法访问麦克风：Permission denied'],
  ])('a microphone that cannot start shows %s', async (err, text) => {
    const { composer, deps } = await setup({ recorder: fakeRecorder(null, err) });
    await composer.toggleRecording();
    expect(deps.alert).toHaveBeenCalledWith(text);
    expect(deps.upload).not.toHaveBeenCalled();
  });

  it('an empty recording sends nothing', async () => {
    const { composer, deps } = await setup({ recorder: fakeRecorder(null) });
    await composer.toggleRecording();
    await composer.toggleRecording();
    expect(deps.upload).not.toHaveBeenCalled();
    expect(deps.sendMessage).not.toHaveBeenCalled();
  });
});
