// One save of a settings section: busy while it runs, the success text as a toast, a failure as
// "保存失败：{message}" that stays long enough to read.
import { ref } from 'vue';
import { errorMessage, showToast } from '../core/ui';

export function useSave() {
  const saving = ref(false);
  /** Runs the change; it answers the text to show (or '' for none); a thrown error is shown instead. */
  async function run(change: () => Promise<{ text: string; kind?: 'success' | 'error' }>): Promise<boolean> {
    if (saving.value) return false;
    saving.value = true;
    try {
      const outcome = await change();
      if (outcome.text) showToast(outcome.text, outcome.kind ?? 'success', outcome.kind === 'error' ? 8000 : undefined);
      return true;
    } catch (e) {
      showToast(`保存失败：${errorMessage(e)}`, 'error', 5000);
      return false;
    } finally {
      saving.value = false;
    }
  }
  return { saving, run };
}
