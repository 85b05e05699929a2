import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import Products from './Products.vue';
import { driveKit } from '../core/ui/testing';
import { formFromProduct, productBody } from './productForm';
import type { Product } from './shopApi';

const dogFood: Product = {
  id: 7,
  name: '成犬粮 10kg',
  sku: 'DOG-10',
  type: 'goods',
  card: { title: '成犬粮 10kg', subtitle: '鸡肉味', cover_url: '', price_fen: 19950, unit: '袋', tags: ['热销', '新品'], action: { label: '去购买' } },
  channel_ids: [3],
  enabled: true,
};

describe('product form', () => {
  it('round-trips a product: price in yuan, tags as one line, the name-as-title left empty', () => {
    const form = formFromProduct(dogFood);
    expect(form.price).toBe('199.5');
    expect(form.tags).toBe('热销，新品');
    expect(form.title).toBe('');
    const body = productBody(form);
    expect(body).toMatchObject({ name: '成犬粮 10kg', card: { price_fen: 19950, tags: ['热销', '新品'], title: '' }, channel_ids: [3] });
  });

  it.each([
    ['', '199', '请填写产品名称'],
    ['猫砂', 'abc', '价格须为不小于 0 的数字（元）'],
    ['猫砂', '-1', '价格须为不小于 0 的数字（元）'],
  ])('refuses name %j with price %j', (name, price, message) => {
    expect(productBody({ ...formFromProduct(null), name, price })).toBe(message);
  });

  it('reads prices with a yuan sign and leaves an empty price as none (面议)', () => {
    const base = { ...formFromProduct(null), name: '服务' };
    expect(productBody({ ...base, price: '¥12.345' })).toMatchObject({ card: { price_fen: 1235 } });
    expect(productBody({ ...base, price: ' ' })).toMatchObject({ card: { price_fen: null } });
    expect(productBody({ ...base, tags: 'a,b、c|d；e' })).toMatchObject({ card: { tags: ['a', 'b', 'c', 'd', 'e'] } });
    expect(productBody({ ...base, tags: Array.from({ length: 11 }, (_, i) => `t${i}`).join(',') })).toBe('标签最多 10 个');
  });
});

/** The catalogue service behind fetch: list, channels, save and import, as the real one answers them. */
function fakeService() {
  const products: Product[] = [structuredClone(dogFood)];
  const saved: { method: string; path: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url, 'http://page.test').pathname;
    if (path === '/api/products/all') return new Response(JSON.stringify({ items: products }));
    if (path === '/api/channels') return new Response(JSON.stringify({ items: [{ id: 3, name: '官网' }, { id: 4, name: '公众号' }] }));
    if (path === '/api/products/import') {
      const form = init.body as FormData;
      return new Response(
        JSON.stringify({
          created: 1,
          updated: 0,
          dry_run: form.get('dry_run') === 'true',
          errors: ['第 3 行：价格须为不小于 0 的数字（元）：abc', '第 4 行：渠道不存在：99'],
        }),
      );
    }
    if (path.startsWith('/api/products/') && init.method === 'PUT') {
      const body = JSON.parse(String(init.body));
      saved.push({ method: 'PUT', path, body });
      Object.assign(products[0], body);
      return new Response('{"ok":true}');
    }
    return new Response('{}');
  });
  return { products, saved };
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('products page', () => {
  it('lists the catalogue with channel names, edits a product and switches it off', async () => {
    driveKit();
    const svc = fakeService();
    const w = mount(Products, { attachTo: document.body });
    await flushPromises();
    const row = w.find('tbody tr');
    expect(row.text()).toContain('成犬粮 10kg');
    expect(row.text()).toContain('¥199.50/袋');
    expect(row.text()).toContain('官网');

    await row.findAll('button').find((b) => b.text() === '编辑')!.trigger('click');
    await w.find('input[placeholder="留空显示「面议」"]').setValue('250');
    await w.findAll('button.chip').find((b) => b.text() === '公众号')!.trigger('click');
    await w.findAll('button').find((b) => b.text() === '保存')!.trigger('click');
    await flushPromises();
    expect(svc.saved[0]).toMatchObject({ path: '/api/products/7', body: { card: { price_fen: 25000 }, channel_ids: [3, 4] } });

    await w.find('tbody tr').findAll('button').find((b) => b.text() === '停用')!.trigger('click');
    await flushPromises();
    expect(svc.saved[1]).toMatchObject({ body: { enabled: false, name: '成犬粮 10kg' } });
  });

  it('imports a file and lists every refused row', async () => {
    driveKit();
    fakeService();
    const w = mount(Products, { attachTo: document.body });
    await flushPromises();
    await w.find('[data-test="open-import"]').trigger('click');
    const input = w.find('[data-test="import-file"]');
    const file = new File(['名称,价格\n猫砂,abc\n'], 'products.csv', { type: 'text/csv' });
    Object.defineProperty(input.element, 'files', { value: [file] });
    await input.trigger('change');
    await w.findAll('button').find((b) => b.text() === '先预览')!.trigger('click');
    await flushPromises();
    const result = w.find('[data-test="import-result"]');
    expect(result.text()).toContain('新增 1 · 更新 0（预览结果，尚未写入）');
    expect(w.findAll('[data-test="import-errors"] li').map((li) => li.text())).toEqual([
      '第 3 行：价格须为不小于 0 的数字（元）：abc',
      '第 4 行：渠道不存在：99',
    ]);
  });
});
