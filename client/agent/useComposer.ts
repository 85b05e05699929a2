import { ref, type Ref } from 'vue';
import { RecorderError, type VoiceRecorder } from '../core/media';
import type { Conversation, Message, OutgoingMessage, UploadAnswer } from './types';

export const MAX_UPLOAD_BYTES = 50 * 1024 * 1024;
export const LINK_TITLE_MAX = 60;

export const EMOJI = [
  '😀', '😁', '😂', '🤣', '😊', '😍', '🥰', '😘', '😉', '🙂', '😎', '🤗', '😇', '🥳', '😅', '😆', '😌', '😋',
  '🤔', '😴', '👍', '👎', '👏', '🙏', '💪', '🤝', '✌️', '🤞', '❤️', '💔', '💖', '✨', '🎉', '🎊', '🔥', '💯',
  '👀', '💬', '😢', '😭', '😡', '🤯', '😱', '🤫', '😷', '🤒', '🤓', '👋', '🤙', '🙌', '👌', '💡', '⭐', '🌈',
  '🍀', '🎁', '📌', '🚀', '🛎️', '✅', '❌', '⏰', '💎', '📞', '📱', '💻', '🔧', '📊', '📈',
] as const;

const MEDIA_SEND_FAILED = '媒体消息发送失败，请确认会话仍为“进行中”后重试';

export interface ComposerDeps {
  current: Ref<Conversation | null>;
  appendEcho(message: Message): Message;
  removeEcho(message: Message): void;
  scrollToBottom(): void;
  sendMessage(body: OutgoingMessage): Promise<unknown>;
  upload(file: Blob, fileName: string, onProgress?: (fraction: number) => void): Promise<UploadAnswer>;
  alert(text: string): void;
  errorText(e: unknown): string;
  recorder: VoiceRecorder;
  /** A text was sent: the suggestion bar is cleared. */
  onTextSent?(): void;
  now?: () => number;
}

export interface MediaOut {
  content: string;
  media_type: string;
  media_url: string;
  file_name: string;
  file_size: number;
}

/** The composer under the message area: text, emoji, links, uploads and voice messages. */
export function useComposer(deps: ComposerDeps) {
  const text = ref('');
  const linkOpen = ref(false);
  const linkTitle = ref('');
  const linkUrl = ref('');
  const emojiOpen = ref(false);
  const uploading = ref(false);
  /** Share of the running upload already sent, 0 to 100. */
  const uploadPercent = ref(0);
  const now = deps.now ?? Date.now;

  async function sendText(): Promise<void> {
    const content = text.value.trim();
    const open = deps.current.value;
    if (!content || !open) return;
    const echo = deps.appendEcho({ sender: 'agent', content });
    text.value = '';
    deps.onTextSent?.();
    deps.scrollToBottom();
    try {
      await deps.sendMessage({ session_id: open.session_id, content, media_type: '' });
    } catch (e) {
      deps.removeEcho(echo);
      text.value = content;
      deps.alert(`发送失败：${deps.errorText(e) || '网络错误'}`);
    }
  }

  async function sendMedia(m: MediaOut): Promise<void> {
    const open = deps.current.value;
    if (!open) return;
    const echo = deps.appendEcho({
      sender: 'agent',
      content: m.content,
      media_type: m.media_type,
      media_url: m.media_url,
      file_name: m.file_name,
    });
    deps.scrollToBottom();
    try {
      await deps.sendMessage({ session_id: open.session_id, ...m });
    } catch {
      deps.removeEcho(echo);
      deps.alert(MEDIA_SEND_FAILED);
    }
  }

  async function sendFile(file: File): Promise<void> {
    if (file.size > MAX_UPLOAD_BYTES) {
      deps.alert('文件不能超过 50MB');
      return;
    }
    uploading.value = true;
    uploadPercent.value = 0;
    let answer: UploadAnswer;
    try {
      answer = await deps.upload(file, file.name, (f) => (uploadPercent.value = Math.round(f * 100)));
    } catch (e) {
      deps.alert(`上传失败：${deps.errorText(e)}`);
      return;
    } finally {
      uploading.value = false;
    }
    await sendMedia({
      content: '',
      media_type: answer.media_type ?? 'file',
      media_url: answer.url ?? '',
      file_name: answer.file_name ?? file.name,
      file_size: answer.size ? answer.size : file.size,
    });
  }

  /** After the hidden file chooser: sends the chosen file and resets the chooser for the same file again. */
  async function onFileChosen(input: HTMLInputElement): Promise<void> {
    const file = input.files?.[0];
    input.value = '';
    if (file) await sendFile(file);
  }

  async function sendLink(): Promise<void> {
    const url = linkUrl.value.trim();
    if (!url) return;
    const title = linkTitle.value.trim().slice(0, LINK_TITLE_MAX);
    linkTitle.value = '';
    linkUrl.value = '';
    linkOpen.value = false;
    await sendMedia({ content: title || '链接', media_type: 'link', media_url: url, file_name: title || url, file_size: 0 });
  }

  function addEmoji(emoji: string): void {
    text.value += emoji;
    emojiOpen.value = false;
  }

  async function toggleRecording(): Promise<void> {
    const rec = deps.recorder;
    if (!rec.recording.value) {
      try {
        await rec.start();
      } catch (e) {
        if (e instanceof RecorderError && e.kind === 'unsupported') deps.alert('当前浏览器不支持录音');
        else deps.alert(`无法访问麦克风：${e instanceof RecorderError ? e.detail : deps.errorText(e)}`);
      }
      return;
    }
    let clip;
    try {
      clip = await rec.stop();
    } catch (e) {
      deps.alert(`录音处理失败：${e instanceof RecorderError ? e.detail : deps.errorText(e)}`);
      return;
    }
    if (!clip) return;
    let answer: UploadAnswer;
    try {
      answer = await deps.upload(clip.wav, `语音_${now()}.wav`);
    } catch (e) {
      deps.alert(`上传失败：${deps.errorText(e)}`);
      return;
    }
    await sendMedia({
      content: clip.label,
      media_type: 'audio',
      media_url: answer.url ?? '',
      file_name: answer.file_name ?? '',
      file_size: clip.bytes,
    });
  }

  return {
    text,
    linkOpen,
    linkTitle,
    linkUrl,
    emojiOpen,
    uploading,
    uploadPercent,
    sendText,
    sendMedia,
    sendFile,
    onFileChosen,
    sendLink,
    addEmoji,
    toggleRecording,
  };
}

export type Composer = ReturnType<typeof useComposer>;
