#pragma once
// Tenant settings: general and chat-window keys, the tenant's language model, sensitive words.
#include "registry.h"

namespace qvo::settings {

void registerRoutes(Registry& registry);

} // namespace qvo::settings
