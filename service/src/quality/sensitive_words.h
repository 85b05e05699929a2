#pragma once
// Sensitive words of visitor messages: the tenant's own list plus a built-in list of words whose
// messages are always stopped. A `block` word keeps the message from the bot and the agents; a `flag`
// word lets it through and records it for quality inspection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::quality {

// The first blocking word (tenant's or built-in) found in the text, case-insensitive for Latin letters.
std::optional<std::string> blockedWord(store::Connection& db, std::int64_t tenantId, std::string_view text);
// The tenant's flag words found in the text.
std::vector<std::string> flaggedWords(store::Connection& db, std::int64_t tenantId, std::string_view text);
// The built-in blocking words, for the settings page's note and tests.
const std::vector<std::string>& builtInBlockedWords();

// What the visitor is told when a message was stopped.
inline constexpr const char* kBlockedNotice = "消息包含敏感词，未能发送，请修改后重试";

} // namespace qvo::quality
