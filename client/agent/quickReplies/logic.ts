// What the quick replies page shows: filtering, the grouped and flat views, and the numbers of new replies.
import type { QuickReply, ReplyCategory } from '../quickRepliesApi';

export type View = 'group' | 'heat' | 'alpha';

export interface Filter {
  search: string;
  category: string;
  activeOnly: boolean;
}

/** The label of a reply: its title, else the first 16 characters of its content. */
export function replyLabel(r: Pick<QuickReply, 'title' | 'content'>): string {
  return r.title || r.content.slice(0, 16);
}

export function matches(r: QuickReply, f: Filter): boolean {
  if (f.activeOnly && !r.active) return false;
  if (f.category && r.category !== f.category) return false;
  const q = f.search.trim().toLowerCase();
  if (!q) return true;
  return [r.title, r.content, r.category].some((t) => (t || '').toLowerCase().includes(q));
}

export const NOT_LISTED_RANK = 999;

export interface Section {
  category: string;
  replies: QuickReply[];
  count: number;
  uses: number;
  /** Position in the category list, NOT_LISTED_RANK when not listed. */
  rank: number;
}

/** Shown replies cut into category runs, ordered by category rank, then `sort`, then `id`. */
export function groupedSections(shown: QuickReply[], categories: ReplyCategory[]): Section[] {
  const rankOf = (name: string) => {
    const i = categories.findIndex((c) => c.name === name);
    return i < 0 ? NOT_LISTED_RANK : i;
  };
  const sorted = [...shown].sort(
    (a, b) => rankOf(a.category) - rankOf(b.category) || a.sort - b.sort || a.id - b.id,
  );
  const sections: Section[] = [];
  for (const r of sorted) {
    let last = sections[sections.length - 1];
    if (!last || last.category !== r.category) {
      last = { category: r.category, replies: [], count: 0, uses: 0, rank: rankOf(r.category) };
      sections.push(last);
    }
    last.replies.push(r);
    last.count++;
    last.uses += r.usage_count;
  }
  return sections;
}

const collator = new Intl.Collator('zh-Hans-CN');

export function flatList(shown: QuickReply[], view: Exclude<View, 'group'>): QuickReply[] {
  const list = [...shown];
  if (view === 'heat') return list.sort((a, b) => b.usage_count - a.usage_count || a.sort - b.sort || a.id - b.id);
  return list.sort((a, b) => collator.compare(replyLabel(a), replyLabel(b)));
}

/** `sort` of a new reply: one more than the highest among the loaded replies of its category, 0 when first. */
export function nextSort(all: QuickReply[], category: string): number {
  const sorts = all.filter((r) => r.category === category).map((r) => r.sort);
  return sorts.length ? Math.max(...sorts) + 1 : 0;
}

/** First and last position of a reply within its category, as the service listed the replies. */
export function edgeOf(all: QuickReply[], r: QuickReply): { first: boolean; last: boolean } {
  const same = all.filter((x) => x.category === r.category);
  const i = same.findIndex((x) => x.id === r.id);
  return { first: i === 0, last: i === same.length - 1 };
}

export function emptyText(categoryFilter: string): string {
  return `暂无${categoryFilter ? '该分类下' : ''}话术，点击「新建话术」或「载入默认话术」开始`;
}

/** The category list with one name swapped with its neighbour; a name not yet listed is appended first. */
export function swapped(categories: ReplyCategory[], name: string, dir: -1 | 1): string[] | null {
  const names = categories.map((c) => c.name);
  if (!names.includes(name)) names.push(name);
  const i = names.indexOf(name);
  const j = i + dir;
  if (j < 0 || j >= names.length) return null;
  [names[i], names[j]] = [names[j], names[i]];
  return names;
}

/** Default category of a new reply: the given one, else the first listed, else "默认". */
export function startCategory(given: string | undefined, categories: ReplyCategory[]): string {
  return given || categories[0]?.name || '默认';
}
