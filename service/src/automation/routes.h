#pragma once
#include "registry.h"

namespace qvo::automation {

// Transfer rules, bots and intents of the caller's tenant, and the stages they add to the answer pipeline.
void registerRoutes(Registry& registry);
void registerTransferRoutes(Registry& registry);
void registerBotRoutes(Registry& registry);

} // namespace qvo::automation
