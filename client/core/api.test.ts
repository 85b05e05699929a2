import { describe, expect, it, vi } from 'vitest';
import { apiBase, buildQuery, createServiceClient, signInPathFor, serviceSocketOrigin, type ServiceClientDeps } from './api';

function jsonResponse(status: number, body: unknown): Response {
  return new Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

function client(respond: (url: string, init: RequestInit) => Promise<Response>, token = '') {
  const calls: { url: string; init: RequestInit }[] = [];
  const deps: ServiceClientDeps = {
    baseUrl: '/api',
    fetch: ((url: string, init: RequestInit) => {
      calls.push({ url, init });
      return respond(url, init);
    }) as unknown as typeof fetch,
    token: () => token,
    onUnauthorized: vi.fn(),
    warn: vi.fn(),
  };
  return { api: createServiceClient(deps), deps, calls };
}

describe('service client failures', () => {
  const cases: { name: string; status: number; body: unknown; message: string }[] = [
    { name: 'string detail is the message', status: 400, body: { detail: '账号或密码错误' }, message: '账号或密码错误' },
    { name: 'a list detail shows the fallback', status: 422, body: { detail: [{ loc: 'x' }] }, message: '请求失败' },
    { name: 'no detail: transport message', status: 500, body: { error: 'x' }, message: 'Request failed with status code 500' },
    { name: 'empty body: transport message', status: 502, body: undefined, message: 'Request failed with status code 502' },
  ];
  it.each(cases)('$name', async ({ status, body, message }) => {
    const { api, deps } = client(async () => jsonResponse(status, body));
    await expect(api.get('/x')).rejects.toThrow(message);
    expect(deps.warn).toHaveBeenCalledWith(`[api 失败] ${status} /x`, expect.anything());
    expect(deps.onUnauthorized).not.toHaveBeenCalled();
  });

  it('a 401 drops the session and still fails with the detail', async () => {
    const { api, deps } = client(async () => jsonResponse(401, { detail: '登录已过期' }), 'tok');
    await expect(api.post('/y', { a: 1 })).rejects.toThrow('登录已过期');
    expect(deps.onUnauthorized).toHaveBeenCalledTimes(1);
  });

  it('no answer fails with the transport message and logs "network"', async () => {
    const { api, deps } = client(async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(api.get('/z')).rejects.toThrow('Failed to fetch');
    expect(deps.warn).toHaveBeenCalledWith('[api 失败] network /z', 'Failed to fetch');
  });

  it('a request past its time-out is aborted', async () => {
    vi.useFakeTimers();
    const { api } = client(
      (_url, init) =>
        new Promise((_resolve, reject) => {
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    const pending = expect(api.get('/slow', { timeout: 50 })).rejects.toThrow('timeout of 50ms exceeded');
    await vi.advanceTimersByTimeAsync(60);
    await pending;
    vi.useRealTimers();
  });
});

describe('service client requests', () => {
  it('sends the bearer token only when one is stored, read afresh each time', async () => {
    let token = '';
    const calls: RequestInit[] = [];
    const api = createServiceClient({
      baseUrl: 'http://h:1/api',
      fetch: (async (_u: string, init: RequestInit) => {
        calls.push(init);
        return jsonResponse(200, { ok: true });
      }) as unknown as typeof fetch,
      token: () => token,
      onUnauthorized: () => {},
      warn: () => {},
    });
    await api.get('/a');
    token = 'abc';
    await api.get('/a');
    expect((calls[0].headers as Record<string, string>).Authorization).toBeUndefined();
    expect((calls[1].headers as Record<string, string>).Authorization).toBe('Bearer abc');
  });

  it('joins base, path and query; JSON bodies carry their content type', async () => {
    const { api, calls } = client(async () => jsonResponse(200, { items: [] }));
    const answer = await api.put('/agents/3', { name: '甲' }, { params: { page: 2, q: 'a b', none: null, ids: [1, 2] } });
    expect(answer).toEqual({ items: [] });
    expect(calls[0].url).toBe('/api/agents/3?page=2&q=a+b&ids=1&ids=2');
    expect(calls[0].init.method).toBe('PUT');
    expect(calls[0].init.body).toBe(JSON.stringify({ name: '甲' }));
    expect((calls[0].init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });
});

describe('addresses', () => {
  it.each([
    ['', '/api'],
    ['http://10.0.0.5:8000', 'http://10.0.0.5:8000/api'],
    ['http://host/', 'http://host//api'],
  ])('service address %j gives base %j (used exactly as stored)', (address, base) => {
    expect(apiBase(address)).toBe(base);
  });

  it.each([
    ['/admin/agents', '/admin/login'],
    ['/admin', '/admin/login'],
    ['/agent', '/agent/login'],
    ['/chat', '/agent/login'],
    ['/member', '/agent/login'],
  ])('a 401 on %s loads %s', (path, target) => {
    expect(signInPathFor(path)).toBe(target);
  });

  it('socket origin follows the service address scheme', () => {
    const page = { origin: 'https://site.example' } as Location;
    expect(serviceSocketOrigin('', page)).toBe('wss://site.example');
    expect(serviceSocketOrigin('http://127.0.0.1:8000', page)).toBe('ws://127.0.0.1:8000');
  });

  it('query building skips empty values', () => {
    expect(buildQuery({ a: undefined, b: null })).toBe('');
  });
});

describe('uploads with progress', () => {
  it('go through the progress sender with the body and token, report progress and fail like any call', async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const progress: number[] = [];
    let answer = jsonResponse(200, { url: '/api/uploads/a.png' });
    const api = createServiceClient({
      baseUrl: '/api',
      fetch: (() => Promise.reject(new Error('fetch must not be used'))) as unknown as typeof fetch,
      token: () => 'tok',
      onUnauthorized: vi.fn(),
      warn: vi.fn(),
      sendWithProgress: async (url, init, onProgress) => {
        seen.push({ url, init });
        [0.25, 1].forEach(onProgress);
        return answer;
      },
    });
    const form = new FormData();
    form.append('file', new Blob(['x']), 'a.png');
    expect(await api.post('/chat/upload', form, { onUploadProgress: (f) => progress.push(f) })).toEqual({ url: '/api/uploads/a.png' });
    expect(seen[0].url).toBe('/api/chat/upload');
    expect(seen[0].init.body).toBe(form);
    expect((seen[0].init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    expect(progress).toEqual([0.25, 1]);
    answer = jsonResponse(413, { detail: '文件不能超过 50MB' });
    await expect(api.post('/chat/upload', form, { onUploadProgress: () => undefined })).rejects.toThrow('文件不能超过 50MB');
  });
});
