import { ref, type Ref } from 'vue';
import type { Conversation, Message } from '../types';
import type { CustomerProfile, Handover } from '../../crm/api';
import type { Language, PanelApi, QuickReplyItem, Suggestion } from './panelApi';

export const TYPED_SUGGEST_MS = 600;
export const AUTO_SUGGEST_MS = 800;

export interface CustomerPanelDeps {
  api: PanelApi;
  role: string;
  current: Ref<Conversation | null>;
  messages: Ref<Message[]>;
  composerText: Ref<string>;
  alert(text: string): void;
  errorText(e: unknown): string;
}

/**
 * The workbench's customer panel and reply aids for the open conversation: the unified customer (tags and stage
 * for administrators), the hand-over summary, quick replies, the suggestion bar (typed: 600 ms after the last
 * input; automatic: 800 ms after a history load, for a new visitor message) and live translation.
 */
export function useCustomerPanel(deps: CustomerPanelDeps) {
  const { api } = deps;
  const profile = ref<CustomerProfile>({});
  const handover = ref<Handover>({});
  const tags = ref<string[]>([]);
  const stage = ref('new');
  const tagInput = ref('');
  const quickReplies = ref<Record<string, QuickReplyItem[]>>({});
  const suggestions = ref<Suggestion[]>([]);
  const languages = ref<Language[]>([]);
  const translatePanelOpen = ref(false);
  const translateEnabled = ref(false);
  const customerLang = ref('en');
  const myLang = ref('zh');
  /** The composer's text field (the composer binds it), focused after a pick. */
  const composerEl = ref<HTMLTextAreaElement | null>(null);
  const focusComposer = () => composerEl.value?.focus();

  let filledFor = ''; // the conversation the bar was filled for
  let autoText = ''; // the visitor text the bar was last filled for automatically
  let typedTimer: ReturnType<typeof setTimeout> | undefined;
  let autoTimer: ReturnType<typeof setTimeout> | undefined;
  let translating = false;

  const openId = () => deps.current.value?.session_id ?? '';
  const customerId = () => profile.value.unified?.customer_id;

  async function loadOnce(): Promise<void> {
    const [replies, langs] = await Promise.allSettled([api.quickReplies(), api.languages()]);
    if (replies.status === 'fulfilled') quickReplies.value = replies.value;
    if (langs.status === 'fulfilled') languages.value = langs.value;
  }

  async function fetchSuggestions(text: string): Promise<Suggestion[] | null> {
    const id = openId();
    if (!id) return null;
    try {
      const items = await api.suggest(text, id);
      if (openId() !== id) return null;
      filledFor = id;
      return items.filter((s) => typeof s.text === 'string' && s.text.trim() !== '');
    } catch {
      return openId() === id ? [] : null;
    }
  }

  function cancelTimers(): void {
    clearTimeout(typedTimer);
    clearTimeout(autoTimer);
    typedTimer = autoTimer = undefined;
  }

  /** On every composer input. */
  function onInput(): void {
    cancelTimers();
    const text = deps.composerText.value;
    if (!text.trim()) {
      suggestions.value = [];
      return;
    }
    typedTimer = setTimeout(async () => {
      const items = await fetchSuggestions(text);
      if (items) suggestions.value = items;
    }, TYPED_SUGGEST_MS);
  }

  function autoSuggest(): void {
    const conv = deps.current.value;
    if (!conv || conv.status !== 'active' || deps.composerText.value.trim()) return;
    const last = [...deps.messages.value].reverse().find((m) => m.sender === 'customer');
    const text = last?.content ?? '';
    if (!text || text === autoText) return;
    clearTimeout(autoTimer);
    autoTimer = setTimeout(async () => {
      const items = await fetchSuggestions('');
      if (items && text !== autoText) {
        suggestions.value = items;
        autoText = text;
      }
    }, AUTO_SUGGEST_MS);
  }

  function pickSuggestion(s: Suggestion): void {
    deps.composerText.value = s.text;
    suggestions.value = [];
    focusComposer();
  }

  function onTextSent(): void {
    cancelTimers();
    suggestions.value = [];
  }

  async function useQuickReply(q: QuickReplyItem): Promise<void> {
    try {
      deps.composerText.value = await api.useQuickReply(q.id, openId());
      focusComposer();
    } catch (e) {
      deps.alert(`话术加载失败：${deps.errorText(e)}`);
    }
  }

  async function addTag(): Promise<void> {
    const id = customerId();
    const text = tagInput.value.trim();
    if (!id || !text || deps.role !== 'admin') return;
    try {
      tags.value = (await api.tag(id, text)).tags ?? tags.value;
      tagInput.value = '';
    } catch (e) {
      deps.alert(`打标失败：${deps.errorText(e)}`);
    }
  }
  async function removeTag(tag: string): Promise<void> {
    const id = customerId();
    if (!id) return;
    try {
      tags.value = (await api.tag(id, tag, true)).tags ?? tags.value;
    } catch (e) {
      deps.alert(`移除标签失败：${deps.errorText(e)}`);
    }
  }
  async function changeStage(value: string): Promise<void> {
    const id = customerId();
    if (!id) return;
    const before = stage.value;
    try {
      stage.value = (await api.setLifecycle(id, value)).lifecycle ?? before;
    } catch (e) {
      stage.value = before;
      deps.alert(`更新失败：${deps.errorText(e)}`);
    }
  }

  /** Translates visitor messages without a translation, one after another. */
  async function translateMessages(): Promise<void> {
    if (translating) return;
    translating = true;
    try {
      for (;;) {
        if (!translateEnabled.value || !openId() || !myLang.value) return;
        const m = deps.messages.value.find((x) => x.sender === 'customer' && x.content && x.tr === undefined && !x.trLoading);
        if (!m) return;
        m.trLoading = true;
        try {
          m.tr = (await api.translate(m.content ?? '', myLang.value)) || m.content;
        } catch {
          m.tr = m.content;
        } finally {
          m.trLoading = false;
        }
      }
    } finally {
      translating = false;
    }
  }

  /**
   * Sends the switch and the customer language. When the service refuses, the switch goes back to what it
   * was: showing translation as on while replies go out untranslated would mislead the agent.
   */
  async function switchTranslation(enabled: boolean, lang: string): Promise<void> {
    const id = openId();
    if (!id) return;
    const before = { enabled: translateEnabled.value, lang: customerLang.value };
    translateEnabled.value = enabled;
    customerLang.value = lang || 'en';
    try {
      await api.toggleTranslate(id, enabled, customerLang.value);
    } catch (e) {
      translateEnabled.value = before.enabled;
      customerLang.value = before.lang;
      deps.alert(`翻译设置失败：${deps.errorText(e)}`);
    }
    void translateMessages();
  }

  /** My language is only the target of later translations; it is not stored. */
  function setMyLang(code: string): void {
    myLang.value = code;
    void translateMessages();
  }

  function languageName(code: string): string {
    return languages.value.find((l) => l.code === code)?.name ?? code;
  }

  /** A conversation was opened (with its history loaded). */
  async function onOpened(conv: Conversation): Promise<void> {
    if (conv.session_id !== filledFor) {
      cancelTimers();
      suggestions.value = [];
      autoText = '';
      filledFor = '';
    }
    translatePanelOpen.value = false;
    tagInput.value = '';
    autoSuggest(); // opening loads the history too
    const id = conv.session_id;
    const [p, h, t] = await Promise.allSettled([api.profile(id), api.handover(id), api.translateStatus(id)]);
    if (openId() !== id) return;
    profile.value = p.status === 'fulfilled' && p.value ? p.value : {};
    tags.value = profile.value.unified?.tags ?? [];
    stage.value = profile.value.unified?.lifecycle || 'new';
    handover.value = h.status === 'fulfilled' && h.value ? h.value : {};
    if (t.status === 'fulfilled' && t.value) {
      translateEnabled.value = !!t.value.enabled;
      customerLang.value = t.value.lang || 'en';
    }
    void translateMessages();
  }

  /** After every history load. */
  function onHistory(): void {
    void translateMessages();
    autoSuggest();
  }

  return {
    composerEl,
    profile,
    handover,
    tags,
    stage,
    tagInput,
    quickReplies,
    suggestions,
    languages,
    translatePanelOpen,
    translateEnabled,
    customerLang,
    myLang,
    loadOnce,
    onOpened,
    onHistory,
    onInput,
    onTextSent,
    pickSuggestion,
    useQuickReply,
    addTag,
    removeTag,
    changeStage,
    switchTranslation,
    setMyLang,
    languageName,
    translateMessages,
  };
}
export type CustomerPanel = ReturnType<typeof useCustomerPanel>;
