import { shallowRef, type ShallowRef } from 'vue';

/** A question the page asks in its own dialog: yes/no, or a line of text. */
export interface Question {
  id: number;
  kind: 'confirm' | 'prompt';
  text: string;
  /** Starting text of a prompt. */
  initial: string;
  answer(value: boolean | string | null): void;
}

// One question at a time for the whole client, shown by the AskHost of whatever frame is on screen; a new
// question answers the one still open as refused, so no caller waits for ever.
const current: ShallowRef<Question | null> = shallowRef(null);
let nextId = 1;

export function openQuestion(): ShallowRef<Question | null> {
  return current;
}

function ask<T>(kind: Question['kind'], text: string, initial: string, refused: T): Promise<T> {
  current.value?.answer(null);
  return new Promise<T>((resolve) => {
    const id = nextId++;
    current.value = {
      id,
      kind,
      text,
      initial,
      answer(value) {
        if (current.value?.id === id) current.value = null;
        resolve((value === null ? refused : value) as T);
      },
    };
  });
}

/** Asks yes or no; resolves false when refused or dismissed. */
export function askConfirm(text: string): Promise<boolean> {
  return ask<boolean>('confirm', text, '', false);
}

/** Asks for a line of text; resolves null when dismissed. */
export function askText(text: string, initial = ''): Promise<string | null> {
  return ask<string | null>('prompt', text, initial, null);
}
