// Defines window.__QVO_DESKTOP__ at document creation, before any page script runs. Appended
// after Qt's qwebchannel.js inside one function scope, so QWebChannel stays private to this file.
// Calls made before the channel is connected wait in a queue; none is dropped.
const transport = () => (window.qt && window.qt.webChannelTransport) || null;
let host = null;
let unavailable = null;
const waiting = [];
const listeners = new Map();
const updateCalls = new Map();
let nextUpdateId = 1;

function whenHost(run) {
  return new Promise((resolve, reject) => {
    const go = (h) => {
      if (!h) {
        reject(new Error(unavailable));
        return;
      }
      try {
        run(h, resolve, reject);
      } catch (error) {
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    };
    if (host || unavailable) go(host);
    else waiting.push(go);
  });
}

function settle(answer, resolve, reject) {
  if (answer && answer.ok === true) resolve(answer.value === undefined ? null : answer.value);
  else reject(new Error(answer && typeof answer.error === 'string' ? answer.error : '宿主未响应'));
}

function call(method, ...args) {
  return whenHost((h, resolve, reject) => h[method](...args, (answer) => settle(answer, resolve, reject)));
}

// Menu events nobody listens to get the page action they stand for, so the menus also work where
// the page installs no menu listeners.
const defaultActions = {
  'qvo-reload': () => window.location.reload(),
  'qvo-settings': () => window.dispatchEvent(new Event('qvo:open-settings')),
  'qvo-open-site': (payload) => {
    if (typeof payload === 'string' && payload) api.openExternal(payload).catch(() => {});
  },
};

function dispatch(event) {
  const name = event && event.name;
  const payload = event ? event.payload : null;
  const handlers = listeners.get(name);
  if (!handlers || handlers.size === 0) {
    const fallback = defaultActions[name];
    if (fallback) fallback(payload);
    return;
  }
  for (const handler of [...handlers]) {
    try {
      handler(payload === undefined ? null : payload);
    } catch (error) {
      console.error('[desktop] listener failed:', error);
    }
  }
}

function updaterProgress(id, event) {
  const pending = updateCalls.get(id);
  if (pending && pending.onEvent) {
    try {
      pending.onEvent(event);
    } catch (error) {
      console.error('[desktop] update progress handler failed:', error);
    }
  }
}

function updaterSettled(id, answer) {
  const pending = updateCalls.get(id);
  if (!pending) return;
  updateCalls.delete(id);
  settle(answer, pending.resolve, pending.reject);
}

function connect() {
  // eslint-disable-next-line no-undef
  new QWebChannel(transport(), (channel) => {
    const h = channel.objects.qvoHost;
    if (!h) {
      unavailable = '宿主桥不可用';
      waiting.splice(0).forEach((go) => go(null));
      return;
    }
    h.hostEvent.connect(dispatch);
    h.updaterProgress.connect(updaterProgress);
    h.updaterSettled.connect(updaterSettled);
    host = h;
    waiting.splice(0).forEach((go) => go(h));
  });
}

function startWhenTransportExists(triesLeft) {
  if (transport()) connect();
  else if (triesLeft > 0) setTimeout(() => startWhenTransportExists(triesLeft - 1), 10);
  else {
    unavailable = '宿主桥不可用';
    waiting.splice(0).forEach((go) => go(null));
  }
}

const api = {
  invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject(new Error('命令名应为字符串'));
    return call('invoke', command, args === undefined ? null : args);
  },
  listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function')
      throw new TypeError('listen(event: string, handler: function)');
    if (!listeners.has(event)) listeners.set(event, new Set());
    const wrapped = (payload) => handler(payload);
    listeners.get(event).add(wrapped);
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(wrapped);
    };
  },
  openExternal(url) {
    return call('openExternal', url === undefined ? null : url);
  },
  appVersion() {
    return call('appVersion');
  },
  relaunch() {
    return call('relaunch');
  },
  updater: Object.freeze({
    check(timeoutMs) {
      return whenHost((h, resolve, reject) => {
        const id = nextUpdateId++;
        updateCalls.set(id, { resolve, reject, onEvent: null });
        h.updaterCheck(id, timeoutMs === undefined ? null : timeoutMs);
      });
    },
    downloadAndInstall(onEvent) {
      return whenHost((h, resolve, reject) => {
        const id = nextUpdateId++;
        updateCalls.set(id, { resolve, reject, onEvent: typeof onEvent === 'function' ? onEvent : null });
        h.updaterDownloadAndInstall(id);
      });
    },
  }),
};

Object.defineProperty(window, '__QVO_DESKTOP__', {
  value: Object.freeze(api),
  writable: false,
  configurable: false,
  enumerable: false,
});

startWhenTransportExists(500);
