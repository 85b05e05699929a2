// The agent's skills: loaded once with the workbench; a list that failed to load is never saved over
// the stored one (the dialog loads it again first).
import { computed, ref } from 'vue';
import { getSkills, saveSkills } from './dialogApi';

export const PRESET_SKILLS = [
  '售后', '投诉', '售前', '技术', '咨询', '财务', 'whatsapp', 'facebook', 'line', 'email', 'wechat', 'miniapp',
  'miniapp_douyin', 'miniapp_alipay', 'wecom', 'douyin', 'web',
];

export function createSkills(load = getSkills, save = saveSkills) {
  const saved = ref<string[]>([]);
  const list = ref<string[]>([]);
  const loaded = ref(false);
  const saving = ref(false);
  const dirty = computed(() => JSON.stringify([...list.value].sort()) !== JSON.stringify([...saved.value].sort()));

  async function fetch(): Promise<boolean> {
    try {
      const skills = await load();
      saved.value = [...skills];
      if (!loaded.value || !dirty.value) list.value = [...skills];
      loaded.value = true;
    } catch {
      /* stays unloaded: saving waits for a successful load */
    }
    return loaded.value;
  }

  function toggle(skill: string): void {
    list.value = list.value.includes(skill) ? list.value.filter((s) => s !== skill) : [...list.value, skill];
  }
  function add(text: string): boolean {
    const s = text.trim().slice(0, 30);
    if (!s || list.value.includes(s)) return false;
    list.value = [...list.value, s];
    return true;
  }

  /** Saves the whole list; refuses while the stored list is unknown. Answers an error text or ''. */
  async function commit(errorText: (e: unknown) => string): Promise<string> {
    if (saving.value) return '';
    if (!loaded.value && !(await fetch())) return '技能保存失败：技能列表未能加载，请稍后重试（未保存，以免覆盖已有技能）';
    saving.value = true;
    try {
      await save(list.value);
      saved.value = [...list.value];
      return '';
    } catch (e) {
      return `技能保存失败：${errorText(e)}`;
    } finally {
      saving.value = false;
    }
  }

  return { list, saved, loaded, saving, dirty, fetch, toggle, add, commit };
}

export const skills = createSkills();
