import { ref, type Ref } from 'vue';

/** How long a toast stays, in milliseconds. */
export const TOAST_MS = 2600;

export interface Toast {
  id: number;
  text: string;
  kind: 'info' | 'success' | 'error';
}

// One list for the whole client: a toast raised by a page is shown by the ToastHost of whatever frame is on
// screen, and it survives the page that raised it (e.g. a toast followed by a navigation).
const list: Ref<Toast[]> = ref([]);
let nextId = 1;

export function toasts(): Ref<Toast[]> {
  return list;
}

export function showToast(text: string, kind: Toast['kind'] = 'info', ms: number = TOAST_MS): number {
  const id = nextId++;
  list.value = [...list.value, { id, text, kind }];
  setTimeout(() => dismissToast(id), ms);
  return id;
}

export function dismissToast(id: number): void {
  list.value = list.value.filter((t) => t.id !== id);
}
