#pragma once
// Live translation through the tenant's language model: the languages offered, the per-conversation
// switch, and translations kept in a cache so a text is sent to the model once per target language.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::crm {

// The offered languages: {code, name}.
boost::json::array languageList();
// The name of a language code in the offered list, or nullopt when it is not offered.
std::optional<std::string> languageName(const std::string& code);

struct TranslationState {
    bool enabled = false;
    std::string lang = "en";
};
TranslationState translationState(store::Connection& db, std::int64_t tenantId, const std::string& sessionId);

struct Translated {
    bool ok = false;
    std::string text;  // the translation (ok)
    std::string error; // why not (for the caller's message)
};
// The text in the target language: from the cache, else from the model (then cached).
Translated translateText(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& text,
                         const std::string& target);

// What an agent's reply becomes before delivery: nullopt when translation is off for the conversation
// (or the text is blank); else the translation. Throws 503 when the model cannot translate, so the
// reply is not delivered in a language the visitor was not meant to get.
std::optional<std::string> translatedReply(Services& services, store::Connection& db, std::int64_t tenantId,
                                           const std::string& sessionId, const std::string& text);

} // namespace qvo::crm
