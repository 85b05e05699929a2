import { createApp } from 'vue';
import App from './App.vue';
import { createAppRouter } from './router';
import { inDesktopHost, isMacDesktop, isMobileHost } from './flags';
import { desktopEnv, installMenuBridge, openExternal, openSettingsPanel } from './bridge';
import { startFrameServices } from './startup';
import './styles/tokens.css';

const root = document.documentElement;
if (isMobileHost) root.classList.add('qvo-mobile');

const router = createAppRouter();
createApp(App).use(router).mount('#app');

async function desktopSetUp(): Promise<void> {
  if (!inDesktopHost || isMobileHost) return;
  if (isMacDesktop.value) root.classList.add('qvo-macos');
  try {
    isMacDesktop.value = (await desktopEnv()) === 'macos';
  } catch (error) {
    console.warn('[desktop] platform detect failed:', error);
  }
  root.classList.toggle('qvo-macos', isMacDesktop.value);
}

void desktopSetUp().then(() => {
  if (isMacDesktop.value) {
    installMenuBridge({
      openSettings: openSettingsPanel,
      reload: () => window.location.reload(),
      openSite: (address) => void openExternal(address),
    });
  }
  startFrameServices();
});
