// Fixture client: routes like the real one for the paths the host test opens.
const path = location.pathname;
const signedIn = !!localStorage.getItem('qvo_token');
if (path === '/admin' || path === '/admin/') history.replaceState(null, '', '/admin/dashboard');
if (location.pathname.startsWith('/admin') && !location.pathname.startsWith('/admin/login') && !signedIn)
  history.replaceState(null, '', '/admin/login?redirect=' + encodeURIComponent(path === '/admin' ? '/admin/dashboard' : path));
const app = document.getElementById('app');
const h = document.createElement('h1');
h.textContent = location.pathname.startsWith('/admin/login') ? '管理员登录' : '客户端';
app.appendChild(h);
window.__fixtureReady = true;
