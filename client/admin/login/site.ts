import { homeUrl } from '../../core/flags';

/** The product web site's address without trailing slashes. */
export function siteBase(): string {
  return homeUrl().replace(/\/+$/, '');
}

/** Pages of the product web site linked from the sign-in page's navigation and footer. */
export const SITE_PAGES: readonly { label: string; page: string }[] = [
  { label: '产品服务', page: 'products.html' },
  { label: '核心优势', page: 'advantages.html' },
  { label: '应用场景', page: 'scenarios.html' },
  { label: '解决方案', page: 'solutions.html' },
  { label: '定价', page: 'pricing.html' },
  { label: '开发者中心', page: 'developers.html' },
  { label: '客户案例', page: 'cases.html' },
  { label: '关于我们', page: 'about.html' },
  { label: '渠道合作', page: 'partners.html' },
  { label: '联系我们', page: 'contact.html' },
];

export function sitePage(page: string): string {
  return `${siteBase()}/${page}`;
}
