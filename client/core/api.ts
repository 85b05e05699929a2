import { serviceAddress } from './flags';
import { dropSession, getToken } from './session';

export const DEFAULT_TIMEOUT_MS = 15000;
export const EXPORT_TIMEOUT_MS = 30000;
/** Time-out of file uploads (up to 50 MB), for agents and visitors alike. */
export const UPLOAD_TIMEOUT_MS = 120_000;
const FALLBACK_MESSAGE = '请求失败';

export type QueryValue = string | number | boolean | null | undefined | readonly (string | number | boolean)[];
export type Query = Record<string, QueryValue>;

export interface RequestOptions {
  /** Query-string parameters; null and undefined are left out, arrays repeat the key. */
  params?: Query;
  /** Time-out in milliseconds (default 15 000). */
  timeout?: number;
  /** Answer the raw body as a Blob instead of parsing JSON (exports). */
  raw?: boolean;
  headers?: Record<string, string>;
  /** Upload progress from 0 to 1 while the body is sent (uploads of a FormData body). */
  onUploadProgress?: (fraction: number) => void;
}

/** A failed call; `message` is the text to show to the user. */
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number | null,
    readonly detail: unknown,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export interface ServiceClientDeps {
  baseUrl: string;
  fetch: typeof fetch;
  token: () => string;
  onUnauthorized: () => void;
  warn: (...args: unknown[]) => void;
  /** Sends a request that reports upload progress (fetch cannot); answers like fetch. */
  sendWithProgress?: (url: string, init: RequestInit, onProgress: (fraction: number) => void) => Promise<Response>;
}

const NULL_BODY_STATUSES = [101, 204, 205, 304];

/** `fetch` for a request whose upload progress is wanted, built on XMLHttpRequest. */
export function xhrSend(url: string, init: RequestInit, onProgress: (fraction: number) => void): Promise<Response> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(init.method ?? 'GET', url);
    for (const [name, value] of Object.entries((init.headers ?? {}) as Record<string, string>)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(Math.min(1, e.loaded / e.total));
    };
    xhr.onload = () => {
      const status = xhr.status;
      const body = NULL_BODY_STATUSES.includes(status) ? null : xhr.responseText;
      resolve(new Response(body, { status, headers: { 'Content-Type': xhr.getResponseHeader('Content-Type') ?? '' } }));
    };
    xhr.onerror = () => reject(new TypeError('Network Error'));
    xhr.onabort = () => reject(new DOMException('aborted', 'AbortError'));
    init.signal?.addEventListener('abort', () => xhr.abort());
    xhr.send((init.body ?? null) as XMLHttpRequestBodyInit | null);
  });
}

export interface ServiceClient {
  readonly baseUrl: string;
  get<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T>;
  put<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T>;
  delete<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
}

export function buildQuery(params: Query | undefined): string {
  if (!params) return '';
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) for (const item of value) search.append(key, String(item));
    else search.append(key, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

/** Base address of every call: "{service address}/api", or "/api" on the page's own origin. */
export function apiBase(address: string): string {
  return address ? `${address}/api` : '/api';
}

/** Sign-in page that a 401 sends the user to, by the page they are on. */
export function signInPathFor(currentPath: string): string {
  return currentPath.startsWith('/admin') ? '/admin/login' : '/agent/login';
}

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function createServiceClient(deps: ServiceClientDeps): ServiceClient {
  async function request<T>(method: string, path: string, body: unknown, options: RequestOptions = {}): Promise<T> {
    const url = deps.baseUrl + path + buildQuery(options.params);
    const headers: Record<string, string> = { ...(options.headers || {}) };
    const token = deps.token();
    if (token) headers.Authorization = `Bearer ${token}`;
    let payload: BodyInit | undefined;
    if (body instanceof FormData || body instanceof Blob) payload = body;
    else if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    const timeout = options.timeout ?? DEFAULT_TIMEOUT_MS;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeout);
    let response: Response;
    try {
      const init: RequestInit = { method, headers, body: payload, signal: controller.signal };
      const progress = options.onUploadProgress;
      response = progress && deps.sendWithProgress ? await deps.sendWithProgress(url, init, progress) : await deps.fetch(url, init);
    } catch (error) {
      clearTimeout(timer);
      const transport = controller.signal.aborted
        ? `timeout of ${timeout}ms exceeded`
        : error instanceof Error
          ? error.message
          : '';
      return fail(null, path, undefined, transport);
    }
    try {
      if (response.ok) {
        if (options.raw) return (await response.blob()) as T;
        return (await readBody(response)) as T;
      }
      const data = await readBody(response);
      const detail = data && typeof data === 'object' ? (data as Record<string, unknown>).detail : undefined;
      return fail(response.status, path, detail, `Request failed with status code ${response.status}`);
    } finally {
      clearTimeout(timer);
    }
  }

  function fail(status: number | null, path: string, detail: unknown, transport: string): never {
    if (status === 401) deps.onUnauthorized();
    const message = detail !== undefined && detail !== null ? detail : transport || FALLBACK_MESSAGE;
    deps.warn(`[api 失败] ${status === null ? 'network' : status} ${path}`, message);
    throw new ApiError(typeof message === 'string' && message ? message : FALLBACK_MESSAGE, status, detail);
  }

  return {
    baseUrl: deps.baseUrl,
    get: (path, options) => request('GET', path, undefined, options),
    post: (path, body, options) => request('POST', path, body, options),
    put: (path, body, options) => request('PUT', path, body, options),
    delete: (path, options) => request('DELETE', path, undefined, options),
  };
}

/** The one Service client of the page. Its base address is fixed at start-up; a new address needs a reload. */
export const api: ServiceClient = createServiceClient({
  baseUrl: apiBase(serviceAddress),
  fetch: (input, init) => fetch(input, init),
  token: getToken,
  onUnauthorized: () => {
    dropSession();
    window.location.assign(signInPathFor(window.location.pathname));
  },
  warn: (...args) => console.warn(...args),
  sendWithProgress: xhrSend,
});

/** Origin for the service's WebSockets: the service address, or the page's own origin in a browser. */
export function serviceSocketOrigin(address: string = serviceAddress, page: Location = window.location): string {
  const base = address || page.origin;
  return base.replace(/^http(s?):/i, (_m, s: string) => `ws${s}:`);
}

/** Message of any thrown value, for "{what}失败：{message}" alerts. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return FALLBACK_MESSAGE;
}
