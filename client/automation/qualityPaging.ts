// Paging of the inspection records: fixed pages of 50. The service's total covers every filter, but a page
// that comes back full is the only sure sign that another one may follow, so "下一页" goes by that.
export const RECORDS_PAGE_SIZE = 50;

export function hasPreviousPage(page: number): boolean {
  return page > 1;
}

/** A full page may be followed by more records (the next page can turn out empty). */
export function hasNextPage(recordsOnPage: number, pageSize: number = RECORDS_PAGE_SIZE): boolean {
  return recordsOnPage >= pageSize;
}

export function pagerText(page: number, total: number): string {
  return `第 ${page} 页 / 共 ${total} 条`;
}
