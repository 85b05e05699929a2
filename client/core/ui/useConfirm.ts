import { ref } from 'vue';

/** An in-page confirmation: `ask(text)` opens the page's `ConfirmDialog` and resolves with the answer. */
export function useConfirm() {
  const text = ref('');
  const open = ref(false);
  let settle: ((yes: boolean) => void) | null = null;

  function ask(question: string): Promise<boolean> {
    settle?.(false);
    text.value = question;
    open.value = true;
    return new Promise((resolve) => {
      settle = resolve;
    });
  }
  function answer(yes: boolean): void {
    open.value = false;
    const s = settle;
    settle = null;
    s?.(yes);
  }
  return { text, open, ask, answer };
}

export type ConfirmState = ReturnType<typeof useConfirm>;
