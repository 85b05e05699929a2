/** Texts of the desktop title bar, by the current path and service address. */
export function placeName(path: string): string {
  if (path.startsWith('/admin/login')) return '管理员登录';
  if (path.startsWith('/admin')) return '管理后台';
  if (path.startsWith('/agent/login')) return '坐席登录';
  if (path.startsWith('/agent')) return '座席工作台';
  if (path === '/chat') return '在线客服';
  if (path === '/member') return '会员中心';
  return 'Quelvo智能客服';
}

export function editionBadge(path: string): string {
  return path.startsWith('/admin') ? '管理端' : '座席端';
}

export function serviceTooltip(address: string): string {
  try {
    const url = new URL(address);
    if (!url.host || !/^https?:$/.test(url.protocol)) return '服务地址未配置';
    return `服务地址：${url.host}`;
  } catch {
    return '服务地址未配置';
  }
}
