// Pure view rules of the knowledge pages (tested on their own).
import type { EntryFilter, Miss } from './api';

export const DEFAULT_CATEGORY = '默认';

/** Category names in list order, "默认" appended when missing, and the current value kept when unregistered. */
export function categoryOptions(names: string[], current?: string): string[] {
  const out = [...names];
  if (!out.includes(DEFAULT_CATEGORY)) out.push(DEFAULT_CATEGORY);
  if (current && !out.includes(current)) out.push(current);
  return out;
}

/** The filter of the list and count calls: only the parts that are set. */
export function buildFilter(kw: string, category: string, status: '' | 'true' | 'false'): EntryFilter {
  const f: EntryFilter = {};
  if (kw) f.kw = kw;
  if (category) f.category = category;
  if (status) f.active = status === 'true';
  return f;
}

export function pageCount(filtered: number, size: number): number {
  return Math.max(1, Math.ceil(filtered / size));
}

export type MissReference = { tag: '人工' | 'LLM'; text: string } | null;

export function missReference(m: Miss): MissReference {
  if (m.agent_answer) return { tag: '人工', text: m.agent_answer };
  if (m.llm_answer) return { tag: 'LLM', text: m.llm_answer };
  return null;
}

/** The confirmation before turning a miss into knowledge; null when there is nothing to confirm. */
export function resolveQuestion(m: Miss): string | null {
  const ref = missReference(m);
  if (!ref) return null;
  const reference = ref.tag === '人工' ? `人工回答：${ref.text}` : `LLM 参考：${ref.text}`;
  return `将以该答案写入知识库：\n\n${reference}\n\n确认？`;
}

export function missTime(createdAt: string): string {
  return createdAt ? createdAt.replace('T', ' ').slice(0, 16) : '-';
}

export function missStatus(m: Miss): string {
  if (m.status === 'pending') return '待处理';
  return m.learned ? '已沉淀' : '已处理';
}

/** Last path segment of an address, percent-decoded; "附件" when there is none. */
export function attachmentLabel(url: string): string {
  const path = url.split(/[?#]/)[0] ?? '';
  const last = path.split('/').filter(Boolean).pop() ?? '';
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    name = last;
  }
  return name && !/^https?:$/.test(name) ? name : '附件';
}

export function importMessage(r: { imported: number; categories_added?: number }): string {
  const extra = r.categories_added ? `，新增分类 ${r.categories_added} 个` : '';
  return `导入成功 ${r.imported} 条${extra}`;
}

/** Local category search: name or description contains the text as typed. */
export function categoryMatches(c: { name: string; description?: string }, text: string): boolean {
  return !text || c.name.includes(text) || (c.description ?? '').includes(text);
}

export function categoryTotals(items: { count?: number }[]): { entries: number; unused: number } {
  return {
    entries: items.reduce((n, c) => n + (c.count ?? 0), 0),
    unused: items.filter((c) => !c.count).length,
  };
}

/** Market filter: search over name, description, industry, company and categories; industry or category match. */
export function templateMatches(
  t: { name: string; description?: string; industry?: string; company?: string; categories?: string[] },
  search: string,
  industry: string,
): boolean {
  const text = [t.name, t.description, t.industry, t.company, ...(t.categories ?? [])].join(' ').toLowerCase();
  if (search && !text.includes(search.toLowerCase())) return false;
  if (industry && t.industry !== industry && !(t.categories ?? []).includes(industry)) return false;
  return true;
}

export function ownTemplateStatus(t: { review_status: string; published: boolean }): string {
  if (t.review_status === 'pending') return '待平台审核';
  if (t.review_status === 'rejected') return '已驳回';
  return t.published ? '已上架' : '未发布';
}

export function reviewStatusLabel(s: string): string {
  return ({ pending: '待审核', approved: '已上架', rejected: '已驳回', none: '未发布' } as Record<string, string>)[s] ?? (s || '—');
}

export function templateImportMessage(r: { imported: number; skipped: number; categories_added?: number }): string {
  const extra = r.categories_added ? `，新增分类 ${r.categories_added} 个` : '';
  return `导入完成：新增 ${r.imported} 条，跳过重复 ${r.skipped} 条${extra}`;
}

/** A copy of the selection with the id flipped in or out. */
export function toggled(selection: Set<number>, id: number): Set<number> {
  const next = new Set(selection);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

/** The badge of a shared template in the template dialog: "{industry} · {company}". */
export function sharedOrigin(t: { industry?: string; company?: string }): string {
  return `${t.industry || '通用'} · ${t.company || '匿名租户'}`;
}

/** The question before a template is imported from the template dialog. */
export function templateImportQuestion(kind: 'builtin' | 'shared', t: { name: string; count: number }): string {
  const what = kind === 'builtin' ? '模板' : '共享模板';
  return `确认导入「${t.name}」${what}（${t.count} 条知识）？已存在的条目会自动跳过。`;
}

/** An own template after publish or unpublish: the returned fields over the shown ones. */
export function mergeTemplate<T extends object>(shown: T, returned: Partial<T> | null | undefined): T {
  return { ...shown, ...(returned && typeof returned === 'object' ? returned : {}) };
}
