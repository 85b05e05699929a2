#pragma once
#include "registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qvo::store {
class Connection;
}

namespace qvo::automation {

struct IntentGuessResult {
    std::string label; // empty: nothing recognised
    double confidence = 0;
    std::string backend; // "sklearn" (trained model) or "keyword" (sample dictionary)
};

// The trained model's answer, or with no model the closest sample sentence.
IntentGuessResult recognizeIntent(store::Connection& db, std::int64_t tenantId, std::string_view text);

void registerIntentRoutes(Registry& registry);

} // namespace qvo::automation
