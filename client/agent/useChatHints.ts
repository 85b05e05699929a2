import { ref } from 'vue';

export const PEER_TYPING_HIDE_MS = 4000;

/** The chat header's hints: visitor typing, visitor read, colleague typing (hides itself after 4 s). */
export function useChatHints() {
  const visitorTyping = ref(false);
  const visitorRead = ref(false);
  const peerTyping = ref('');
  let peerTimer: ReturnType<typeof setTimeout> | null = null;

  function clearPeerTimer(): void {
    if (peerTimer !== null) clearTimeout(peerTimer);
    peerTimer = null;
  }

  function setPeerTyping(typing: boolean, name: string): void {
    clearPeerTimer();
    if (!typing) {
      peerTyping.value = '';
      return;
    }
    peerTyping.value = name;
    peerTimer = setTimeout(() => {
      peerTimer = null;
      peerTyping.value = '';
    }, PEER_TYPING_HIDE_MS);
  }

  function reset(): void {
    clearPeerTimer();
    visitorTyping.value = false;
    visitorRead.value = false;
    peerTyping.value = '';
  }

  return {
    visitorTyping,
    visitorRead,
    peerTyping,
    setVisitorTyping: (typing: boolean) => (visitorTyping.value = typing),
    setVisitorRead: () => (visitorRead.value = true),
    setPeerTyping,
    reset,
    stop: clearPeerTimer,
  };
}
