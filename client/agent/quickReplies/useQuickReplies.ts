// State and changes of the quick replies page. Every change is followed by a full load of replies and
// categories (through the kit's CRUD composable), and a load clears the bulk selection.
import { computed, reactive, ref } from 'vue';
import { askConfirm, showToast, useCrud } from '../../core/ui';
import {
  bulkDelete,
  bulkMove,
  createReply,
  deleteCategory,
  deleteReply,
  listAllReplies,
  listCategories,
  moveReply,
  orderCategories,
  renameCategory,
  seedDefaults,
  switchReply,
  updateReply,
  addCategory,
  type QuickReply,
  type ReplyCategory,
} from '../quickRepliesApi';
import { flatList, groupedSections, matches, nextSort, replyLabel, swapped, type Filter, type View } from './logic';

export function useQuickReplies() {
  const categories = ref<ReplyCategory[]>([]);
  const selected = ref<number[]>([]);
  const filter = reactive<Filter>({ search: '', category: '', activeOnly: false });
  const view = ref<View>('group');
  const bulk = ref(false);

  const crud = useCrud<QuickReply>({
    load: async () => {
      const replies = await listAllReplies();
      // Categories load after the replies; their failure is silent and keeps the previous list.
      try {
        categories.value = (await listCategories()).items ?? [];
      } catch {
        // keep the previous categories
      }
      selected.value = [];
      return Array.isArray(replies) ? replies : [];
    },
    create: (r) => createReply({ category: r.category, title: r.title, content: r.content, sort: r.sort, active: r.active }),
    update: (r) => updateReply(r.id, { category: r.category, title: r.title, content: r.content, sort: r.sort, active: r.active }),
    toggle: (r) => switchReply(r.id, !r.active),
    remove: (r) => deleteReply(r.id),
    alertLoadFailure: true,
  });

  const replies = crud.items;
  const shown = computed(() => replies.value.filter((r) => matches(r, filter)));
  const sections = computed(() => groupedSections(shown.value, categories.value));
  const flat = computed(() => (view.value === 'group' ? [] : flatList(shown.value, view.value)));
  const totalUses = computed(() => replies.value.reduce((sum, r) => sum + (r.usage_count || 0), 0));

  function saveReply(r: QuickReply): Promise<boolean> {
    const record = r.id ? r : { ...r, sort: nextSort(replies.value, r.category) };
    return crud.save(record);
  }

  function removeReply(r: QuickReply): Promise<boolean> {
    return crud.remove(r, `确认删除话术「${replyLabel(r)}」？`);
  }

  function move(r: QuickReply, dir: -1 | 1): Promise<boolean> {
    return crud.act('调整', () => moveReply(r.id, dir));
  }

  async function copy(r: QuickReply): Promise<void> {
    try {
      await navigator.clipboard.writeText(r.content);
    } catch {
      const area = document.createElement('textarea');
      area.value = r.content;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    showToast('已复制话术内容', 'success');
  }

  function newCategory(name: string): Promise<boolean> {
    return crud.act('添加分类', () => addCategory(name.trim()));
  }

  function reorder(name: string, dir: -1 | 1): Promise<boolean> {
    const names = swapped(categories.value, name, dir);
    if (!names) return Promise.resolve(false);
    return crud.act('排序', () => orderCategories(names));
  }

  async function rename(from: string, to: string): Promise<boolean> {
    let note = '';
    const ok = await crud.act('改名', async () => {
      const answer = await renameCategory(from, to.trim());
      note = answer.merged ? `已合并到「${to.trim()}」` : `已改名，迁移 ${answer.moved ?? 0} 条话术`;
    });
    if (ok) showToast(note, 'success');
    return ok;
  }

  async function dropCategory(name: string, mode: 'move' | 'delete', to: string): Promise<boolean> {
    if (mode === 'move' && !to) {
      showToast('请选择迁移目标分类', 'error');
      return false;
    }
    let note = '';
    const ok = await crud.act('删除分类', async () => {
      const answer = await deleteCategory(name, mode, mode === 'move' ? to : undefined);
      note = answer.removed > 0 ? `分类已删除，连带删除 ${answer.removed} 条话术` : `分类已删除，迁移 ${answer.moved ?? 0} 条话术`;
    });
    if (ok) showToast(note, 'success');
    return ok;
  }

  function leaveBulk(): void {
    bulk.value = false;
    selected.value = [];
  }

  async function moveSelected(to: string): Promise<boolean> {
    const ids = [...selected.value];
    let moved = 0;
    const ok = await crud.act('移动', async () => {
      moved = (await bulkMove(ids, to)).moved ?? 0;
    });
    if (ok) {
      showToast(`已移动 ${moved} 条话术到「${to}」`, 'success');
      leaveBulk();
    }
    return ok;
  }

  async function deleteSelected(): Promise<boolean> {
    const ids = [...selected.value];
    if (!(await askConfirm(`确认删除选中的 ${ids.length} 条话术？`))) return false;
    let deleted = 0;
    const ok = await crud.act('删除', async () => {
      deleted = (await bulkDelete(ids)).deleted ?? 0;
    });
    if (ok) {
      showToast(`已删除 ${deleted} 条话术`, 'success');
      leaveBulk();
    }
    return ok;
  }

  async function seed(): Promise<boolean> {
    let seeded = 0;
    const ok = await crud.act('载入', async () => {
      seeded = (await seedDefaults()).seeded ?? 0;
    });
    if (ok) showToast(seeded > 0 ? `已载入 ${seeded} 条默认话术` : '已存在话术，跳过（幂等）', 'success');
    return ok;
  }

  return {
    crud,
    replies,
    categories,
    selected,
    filter,
    view,
    bulk,
    shown,
    sections,
    flat,
    totalUses,
    saveReply,
    removeReply,
    move,
    copy,
    newCategory,
    reorder,
    rename,
    dropCategory,
    leaveBulk,
    moveSelected,
    deleteSelected,
    seed,
  };
}

export type QuickRepliesState = ReturnType<typeof useQuickReplies>;
