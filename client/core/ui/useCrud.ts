import { reactive, ref, type Ref, type UnwrapRef } from 'vue';
import { askConfirm } from './ask';
import { failureText } from './errors';
import { showToast } from './toast';
import type { PageOf } from './types';

/** What `load` receives: the current page and the current filter values. */
export interface CrudQuery<F> {
  page: number;
  pageSize: number;
  filters: F;
}

export interface CrudOptions<T, F extends object> {
  /** Fetch one page. A plain array counts as the whole list (total = its length). */
  load: (q: CrudQuery<F>) => Promise<PageOf<T> | T[]>;
  /** Create a record (called by `save` when `isNew` says so). */
  create?: (rec: T) => Promise<unknown>;
  /** Replace a record (called by `save` for existing records, and by the default `toggle`). */
  update?: (rec: T) => Promise<unknown>;
  remove?: (rec: T) => Promise<unknown>;
  /** Replaces the default toggle (a PUT of the whole record with the flag inverted through `update`),
   *  for services that have a dedicated switch call. */
  toggle?: (rec: T) => Promise<unknown>;
  /** Default: the record has no truthy `id`. */
  isNew?: (rec: T) => boolean;
  /** The boolean member that `toggle` inverts. Default 'active'. */
  flag?: keyof T & string;
  pageSize?: number;
  /** Initial filter values; `filters` is a reactive copy. */
  filters?: F;
  /** Nouns of the failure notices "{what}失败：{message}". Set one to '' to show the bare message. */
  what?: { load?: string; save?: string; remove?: string; toggle?: string };
  /** Report a failed load ("{load}失败：…"). Default false: a failed background load keeps the old list. */
  alertLoadFailure?: boolean;
}

export interface Crud<T, F extends object> {
  items: Ref<T[]>;
  total: Ref<number>;
  page: Ref<number>;
  pageSize: number;
  filters: UnwrapRef<F>;
  loading: Ref<boolean>;
  /** Message of the last failed load, '' after a good one. */
  loadError: Ref<string>;
  reload: () => Promise<void>;
  /** Go to a page and load it. */
  goTo: (page: number) => Promise<void>;
  /** Back to page 1 with the current filters (call after changing a filter). */
  search: () => Promise<void>;
  save: (rec: T) => Promise<boolean>;
  /** With a question, asks first (the kit's confirm dialog); resolves true only when the record was removed. */
  remove: (rec: T, question?: string) => Promise<boolean>;
  toggle: (rec: T) => Promise<boolean>;
  /** Any other change: run it, report "{what}失败：…" on failure, reload after success. */
  act: (what: string, change: () => Promise<unknown>) => Promise<boolean>;
}

const DEFAULT_WHAT = { load: '加载', save: '保存', remove: '删除', toggle: '切换' };

/**
 * The list page composable: load, page, filter, save, remove and toggle, with a reload after every change
 * and the house failure notices (error toasts). Pages describe their calls and keep only their own view state.
 */
export function useCrud<T, F extends object = Record<string, never>>(opts: CrudOptions<T, F>): Crud<T, F> {
  const items = ref([]) as Ref<T[]>;
  const total = ref(0);
  const page = ref(1);
  const pageSize = opts.pageSize ?? 20;
  const filters = reactive({ ...(opts.filters ?? ({} as F)) }) as UnwrapRef<F>;
  const loading = ref(false);
  const loadError = ref('');
  const what = { ...DEFAULT_WHAT, ...opts.what };
  const flag = (opts.flag ?? 'active') as keyof T & string;
  const isNew = opts.isNew ?? ((rec: T) => !(rec as { id?: unknown }).id);
  // Answers of older loads that arrive after a newer one started are dropped, so a slow first page can
  // never overwrite the page the user moved to.
  let seq = 0;

  async function reload(): Promise<void> {
    const mine = ++seq;
    loading.value = true;
    try {
      const answer = await opts.load({ page: page.value, pageSize, filters: filters as F });
      if (mine !== seq) return;
      if (Array.isArray(answer)) {
        items.value = answer;
        total.value = answer.length;
      } else {
        items.value = answer.items ?? [];
        total.value = Number(answer.total ?? items.value.length);
      }
      loadError.value = '';
    } catch (e) {
      if (mine !== seq) return;
      loadError.value = failureText(undefined, e);
      if (opts.alertLoadFailure) showToast(failureText(what.load, e), 'error');
    } finally {
      if (mine === seq) loading.value = false;
    }
  }

  async function goTo(p: number): Promise<void> {
    page.value = Math.max(1, Math.floor(p));
    await reload();
  }

  async function search(): Promise<void> {
    await goTo(1);
  }

  async function act(noun: string, change: () => Promise<unknown>): Promise<boolean> {
    try {
      await change();
    } catch (e) {
      showToast(failureText(noun, e), 'error');
      return false;
    }
    await reload();
    return true;
  }

  function need<K extends 'create' | 'update' | 'remove'>(k: K): NonNullable<CrudOptions<T, F>[K]> {
    const fn = opts[k];
    if (!fn) throw new Error(`useCrud: ${k} is not configured`);
    return fn as NonNullable<CrudOptions<T, F>[K]>;
  }

  function save(rec: T): Promise<boolean> {
    return act(what.save, () => (isNew(rec) ? need('create')(rec) : need('update')(rec)));
  }

  async function remove(rec: T, question?: string): Promise<boolean> {
    if (question !== undefined && !(await askConfirm(question))) return false;
    return act(what.remove, () => need('remove')(rec));
  }

  function toggle(rec: T): Promise<boolean> {
    const change = opts.toggle
      ? () => opts.toggle!(rec)
      : () => need('update')({ ...rec, [flag]: !rec[flag] } as T);
    return act(what.toggle, change);
  }

  return { items, total, page, pageSize, filters, loading, loadError, reload, goTo, search, save, remove, toggle, act };
}
