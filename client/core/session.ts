/** The signed-in user, kept in local storage. Every persisted key of the client is listed here. */
export const KEYS = {
  token: 'qvo_token',
  role: 'qvo_role',
  nickname: 'qvo_nickname',
  uid: 'qvo_uid',
  companyStatus: 'qvo_company_status',
  desktopApi: 'qvo_desktop_api',
  updateDeferredVersion: 'qvo_update_deferred_version',
  homeUrl: 'qvo_home_url',
  siteBase: 'qvo_site_base',
  lang: 'qvo_lang',
  clientId: 'qvo_client_id',
  customerPhone: 'customer_phone',
  /** Workbench: the alert sound is off. */
  alertsMuted: 'qvo_alerts_muted',
  /** Workbench, in session storage (one per tab): the conversation open in the chat pane. */
  openConversation: 'qvo_open_conversation',
} as const;

export type Role = 'agent' | 'admin' | 'superadmin';

/** Key of the visitor conversation kept per tenant. */
export function visitorSessionKey(company: string | number): string {
  return `qvo_session_id_c${company}`;
}

export function getToken(): string {
  return localStorage.getItem(KEYS.token) || '';
}

export function getRole(): string {
  return localStorage.getItem(KEYS.role) || '';
}

export interface SignIn {
  token: string;
  role: string;
  nickname?: string;
  uid?: string;
  companyStatus?: string;
}

/** Stores what a sign-in answered; absent optional values leave their keys untouched. */
export function storeSignIn(s: SignIn): void {
  localStorage.setItem(KEYS.token, s.token);
  localStorage.setItem(KEYS.role, s.role);
  if (s.nickname !== undefined) localStorage.setItem(KEYS.nickname, s.nickname);
  if (s.uid !== undefined) localStorage.setItem(KEYS.uid, s.uid);
  if (s.companyStatus !== undefined) localStorage.setItem(KEYS.companyStatus, s.companyStatus);
}

/** What a 401 answer removes: the token and the role only. */
export function dropSession(): void {
  localStorage.removeItem(KEYS.token);
  localStorage.removeItem(KEYS.role);
}

/** Sign-out of the admin console and the member center. */
export function signOutFully(): void {
  dropSession();
  localStorage.removeItem(KEYS.nickname);
}

/** Cache clearing of the admin console: keeps only what the signed-in session and the host need. */
export const KEYS_KEPT_BY_CACHE_CLEARING: readonly string[] = [KEYS.token, KEYS.role, KEYS.nickname, KEYS.desktopApi];

export function clearCacheKeepingSession(storage: Storage = localStorage): void {
  const doomed: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && !KEYS_KEPT_BY_CACHE_CLEARING.includes(key)) doomed.push(key);
  }
  for (const key of doomed) storage.removeItem(key);
}
