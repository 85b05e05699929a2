import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import TemplateDialog from './components/TemplateDialog.vue';
import { driveKit } from '../core/ui/testing';
import { mergeTemplate, sharedOrigin, templateImportQuestion } from './knowledgeView';

/** The template calls behind fetch, answering as the service does; `fail` makes one path answer 400. */
function fakeService(fail: Record<string, string> = {}) {
  const calls: { method: string; path: string; body?: unknown }[] = [];
  const own = [
    { id: 7, name: '我的包', industry: '', description: '', count: 3, published: false, review_status: 'none', reject_reason: '', created_at: '' },
    { id: 8, name: '已上架包', industry: '零售', description: '门店问答', count: 5, published: true, review_status: 'approved', reject_reason: '', created_at: '' },
  ];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const path = new URL(url, 'http://page.test').pathname.replace(/^\/api/, '');
    const method = init.method ?? 'GET';
    calls.push({ method, path, body: init.body ? JSON.parse(String(init.body)) : undefined });
    if (fail[path]) return new Response(JSON.stringify({ detail: fail[path] }), { status: 400 });
    const json = (v: unknown) => new Response(JSON.stringify(v));
    if (path === '/templates') return json({ items: [{ key: 'ecommerce', name: '电商零售', description: '售前售后', industry: '电商', categories: ['售前', '售后'], count: 30 }] });
    if (path === '/templates/market')
      return json({ items: [
        { id: 3, type: 'shared', name: '酒店通用', description: '', industry: '', company: '', categories: [], count: 12, mine: true },
        { id: 4, type: 'builtin', name: '不该出现', description: '', industry: '', company: '', categories: [], count: 1, mine: false },
      ] });
    if (path === '/templates/mine' && method === 'GET') return json({ items: own });
    if (path === '/templates/ecommerce/apply') return json({ imported: 28, skipped: 2, categories_added: 1 });
    if (path === '/templates/mine/7/publish') return json({ ...own[0], review_status: 'pending' });
    if (path === '/templates/mine/8/unpublish') return json({ ...own[1], published: false, review_status: 'none' });
    return json({ ok: true });
  });
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const click = async (text: string) => {
  button(text).click();
  await flushPromises();
};

describe('template dialog of the knowledge page', () => {
  it('shows after all three lists answered, keeps only shared market entries, and imports after asking', async () => {
    const kit = driveKit({ confirm: [true] });
    const calls = fakeService();
    const w = mount(TemplateDialog, { props: { open: true }, attachTo: document.body });
    await flushPromises();
    expect(document.body.textContent).toContain('售前 / 售后');
    await click('共享');
    expect(document.body.textContent).toContain('酒店通用');
    expect(document.body.textContent).toContain('通用 · 匿名租户');
    expect(document.body.textContent).not.toContain('不该出现');
    await click('内置');
    await click('导入');
    expect(kit.confirms).toEqual(['确认导入「电商零售」模板（30 条知识）？已存在的条目会自动跳过。']);
    expect(calls.some((c) => c.method === 'POST' && c.path === '/templates/ecommerce/apply')).toBe(true);
    expect(kit.toasts).toContain('导入完成：新增 28 条，跳过重复 2 条，新增分类 1 个');
    expect(w.emitted('close')).toHaveLength(1);
    expect(w.emitted('imported')).toHaveLength(1);
    expect(kit.browserDialogs).toEqual([]);
    w.unmount();
  });

  it('a failed import is shown and the page still reloads; a failed opening is shown and stays closed', async () => {
    let kit = driveKit({ confirm: [true] });
    fakeService({ '/templates/ecommerce/apply': '知识条目已达套餐上限' });
    let w = mount(TemplateDialog, { props: { open: true }, attachTo: document.body });
    await flushPromises();
    await click('导入');
    expect(kit.errors).toEqual(['导入失败：知识条目已达套餐上限']);
    expect(w.emitted('imported')).toHaveLength(1);
    expect(w.emitted('close')).toBeUndefined();
    w.unmount();
    vi.unstubAllGlobals();

    kit = driveKit();
    fakeService({ '/templates/mine': '服务暂不可用' });
    w = mount(TemplateDialog, { props: { open: true }, attachTo: document.body });
    await flushPromises();
    expect(kit.errors).toEqual(['模板加载失败：服务暂不可用']);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(w.emitted('close')).toHaveLength(1);
    w.unmount();
  });

  it('own templates: publish and unpublish merge the answer into the row, delete asks, save posts the form', async () => {
    const kit = driveKit({ confirm: [true] });
    const calls = fakeService();
    const w = mount(TemplateDialog, { props: { open: true }, attachTo: document.body });
    await flushPromises();
    await click('我的');
    expect(document.body.textContent).toContain('（无描述） · 3 条知识');
    await click('发布');
    expect(document.body.textContent).toContain('待平台审核');
    await click('下架');
    expect(calls.filter((c) => c.path === '/templates/market')).toHaveLength(3); // opening + after each change
    await click('撤回');
    expect(calls.some((c) => c.path === '/templates/mine/7/unpublish')).toBe(true);
    button('删除').click();
    await flushPromises();
    expect(kit.confirms).toEqual(['确认删除模板「我的包」？']);
    expect(calls.some((c) => c.method === 'DELETE' && c.path === '/templates/mine/7')).toBe(true);

    await click('把当前知识库保存为模板');
    expect(button('保存').disabled).toBe(true);
    const name = document.querySelector('input[placeholder="如：电商售前售后知识包"]') as HTMLInputElement;
    name.value = ' 门店包 ';
    name.dispatchEvent(new Event('input'));
    await flushPromises();
    await click('保存');
    expect(calls.find((c) => c.method === 'POST' && c.path === '/templates/mine')?.body).toEqual({ name: ' 门店包 ', industry: '', description: '' });
    expect(document.body.textContent).not.toContain('按当前知识库全量打包');
    expect(kit.errors).toEqual([]);
    w.unmount();
  });
});

describe('template dialog wording', () => {
  it('names origins, asks per kind and merges returned rows', () => {
    expect(sharedOrigin({ industry: '酒店', company: '示例酒店' })).toBe('酒店 · 示例酒店');
    expect(templateImportQuestion('shared', { name: 'A', count: 2 })).toBe('确认导入「A」共享模板（2 条知识）？已存在的条目会自动跳过。');
    expect(mergeTemplate({ id: 1, published: false, name: 'x' }, { published: true })).toEqual({ id: 1, published: true, name: 'x' });
    expect(mergeTemplate({ id: 1 }, null)).toEqual({ id: 1 });
  });
});
