// The product editor's form: a product as the page edits it (price in yuan as typed, tags as one line)
// and the save body the service takes (price in fen, tags as a list).
import type { Product, ProductSave } from './shopApi';

export const PRODUCT_TYPES = [
  { value: 'goods', label: '商品' },
  { value: 'service', label: '服务' },
  { value: 'promo', label: '营销' },
  { value: 'doc', label: '报告' },
] as const;

export function typeLabel(type: string): string {
  return PRODUCT_TYPES.find((t) => t.value === type)?.label ?? type;
}

export interface ProductForm {
  name: string;
  sku: string;
  type: string;
  title: string;
  subtitle: string;
  cover_url: string;
  /** Yuan as typed; empty: no price (面议). */
  price: string;
  unit: string;
  /** Tags separated by commas, 、 or |. */
  tags: string;
  action_label: string;
  action_url: string;
  channel_ids: number[];
  enabled: boolean;
}

export function formFromProduct(p: Product | null): ProductForm {
  const fen = p?.card?.price_fen;
  return {
    name: p?.name ?? '',
    sku: p?.sku ?? '',
    type: p?.type ?? 'goods',
    title: p?.card?.title && p.card.title !== p.name ? p.card.title : '',
    subtitle: p?.card?.subtitle ?? '',
    cover_url: p?.card?.cover_url ?? '',
    price: fen === null || fen === undefined ? '' : String(fen / 100),
    unit: p?.card?.unit ?? '',
    tags: (p?.card?.tags ?? []).join('，'),
    action_label: p?.card?.action?.label ?? '',
    action_url: p?.card?.action?.url ?? '',
    channel_ids: [...(p?.channel_ids ?? [])],
    enabled: p?.enabled ?? true,
  };
}

const TAG_SEPARATORS = /[,，、|;；]/;

/** The save body, or the message that tells what to fix. */
export function productBody(form: ProductForm): ProductSave | string {
  const name = form.name.trim();
  if (!name) return '请填写产品名称';
  let priceFen: number | null = null;
  const price = form.price.trim().replace(/^[¥￥]/, '');
  if (price) {
    const yuan = Number(price);
    if (!Number.isFinite(yuan) || yuan < 0) return '价格须为不小于 0 的数字（元）';
    priceFen = Math.round(yuan * 100);
  }
  const tags = form.tags
    .split(TAG_SEPARATORS)
    .map((t) => t.trim())
    .filter(Boolean);
  if (tags.length > 10) return '标签最多 10 个';
  return {
    name,
    sku: form.sku.trim(),
    type: form.type,
    card: {
      title: form.title.trim(),
      subtitle: form.subtitle.trim(),
      cover_url: form.cover_url.trim(),
      price_fen: priceFen,
      unit: form.unit.trim(),
      tags,
      action: { label: form.action_label.trim(), url: form.action_url.trim() },
    },
    channel_ids: [...form.channel_ids],
    enabled: form.enabled,
  };
}
