/*
 * Offers a fixed list of thirteen languages, reads each conversation's translation switch and
 * target language, and translates text through the tenant's language model with a per-tenant
 * cache. translateText keys the cache by a hash of the source text, so the same text for the same
 * target reaches the model only until one translation is stored. translatedReply chains
 * translationState and translateText, and turns a failed translation into an HTTP 503 so the
 * agent's reply is held back rather than sent untranslated.
 */
#include "crm/translation.h"

#include "http/error.h"
#include "providers/language_model.h"
#include "services.h"

#include <sodium.h>

#include <array>
#include <chrono>

namespace qvo::crm {

namespace {

// The order here is the order languageList returns, and the array size in the type has to be
// raised with each added pair.
constexpr std::array<std::pair<const char*, const char*>, 13> kLanguages{{
    {"zh", "中文"},         {"en", "English"}, {"ja", "日本語"},     {"ko", "한국어"},  {"fr", "Français"},
    {"de", "Deutsch"},      {"es", "Español"}, {"ru", "Русский"},   {"ar", "العربية"}, {"th", "ไทย"},
    {"vi", "Tiếng Việt"}, {"id", "Bahasa Indonesia"}, {"pt", "Português"},
}};

// The cache key is libsodium's 32-byte generic hash of the text written as 64 lowercase hex
// characters; the 65th byte of hex holds the terminator that sodium_bin2hex writes.
std::string keyOf(const std::string& text) {
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

} // namespace


// Matching is exact and case-sensitive, so "EN" is not an offered code even though "en" is.
std::optional<std::string> languageName(const std::string& code) {
    for (const auto& [c, n] : kLanguages)
        if (code == c) return std::string(n);
    return std::nullopt;
}

boost::json::array languageList() {
    boost::json::array out;
    for (const auto& [c, n] : kLanguages) out.push_back(boost::json::object{{"code", c}, {"name", n}});
    return out;
}

// With no row for the conversation, the defaults stand: translation off, target "en". The tenant
// id in the filter limits the read to the caller's tenant.
TranslationState translationState(store::Connection& db, std::int64_t tenantId, const std::string& sessionId) {
    TranslationState s;
    auto st = db.prepare("SELECT enabled, lang FROM conversation_translation WHERE conversation_id = ? AND tenant_id = ?");
    st.bindAll(sessionId, tenantId);
    if (st.step()) {
        s.enabled = st.int64(0) != 0;
        s.lang = st.text(1);
    }
    return s;
}

Translated translateText(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& text,
                         const std::string& target) {
    Translated out;
    // The target is checked before the cache, so an unsupported code never reads or writes a cache
    // row.
    auto name = languageName(target);
    if (!name) {
        out.error = "不支持的语种";
        return out;
    }
    const auto key = keyOf(text);
    // A hit returns the stored text without checking whether a model is configured at all.
    if (auto cached = db.scalarText("SELECT translated FROM translation_cache WHERE tenant_id = ? AND source_key = ? "
                                    "AND target = ?",
                                    tenantId, key, target)) {
        out.ok = true;
        out.text = *cached;
        return out;
    }
    auto endpoint = providers::modelEndpointFor(db, services, tenantId);
    if (!endpoint) {
        out.error = "未配置语言模型，无法翻译";
        return out;
    }
    providers::OpenAiCompatibleModel model(services.outbound, *endpoint);
    auto reply = model.complete(
        {{"system", "You are a translator. Translate the user's message into " + *name +
                        ". Reply with the translation only, keep the meaning and tone, add nothing."},
         {"user", text}},
        std::chrono::milliseconds(services.config.llmTimeoutMs));
    // An ok reply with empty text also counts as a failure, so an empty translation is never
    // cached.
    if (!reply.ok || reply.text.empty()) {
        out.error = "翻译服务暂不可用";
        return out;
    }
    out.ok = true;
    out.text = reply.text;
    // DO NOTHING keeps the first stored translation when two requests for the same text and target
    // race; this call still returns its own reply.
    db.exec("INSERT INTO translation_cache (tenant_id, source_key, target, translated) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (tenant_id, source_key, target) DO NOTHING",
            tenantId, key, target, out.text);
    return out;
}

std::optional<std::string> translatedReply(Services& services, store::Connection& db, std::int64_t tenantId,
                                           const std::string& sessionId, const std::string& text) {
    // Empty or whitespace-only text is delivered as is, without reading the conversation's state.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    auto state = translationState(db, tenantId, sessionId);
    if (!state.enabled) return std::nullopt;
    auto t = translateText(services, db, tenantId, text, state.lang);
    // Throwing instead of returning nullopt stops the caller from delivering the original text as
    // though translation were off.
    if (!t.ok) throw http::HttpError(503, "实时翻译失败，消息未发送：" + t.error + "（可关闭翻译后再发送）");
    return t.text;
}

} // namespace qvo::crm
