// Copying a value for the administrator to paste into another console.
import { showToast } from '../core/ui';

export async function copyText(text: string, notice: string): Promise<void> {
  if (!navigator.clipboard) return;
  try {
    await navigator.clipboard.writeText(text);
    showToast(notice, 'success');
  } catch {
    showToast('复制失败，请手动复制', 'error');
  }
}
