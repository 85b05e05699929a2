#pragma once
// The demo tenant's knowledge (seeded with --seed-demo), also part of the retrieval evaluation.
#include "knowledge/builtin_templates.h"

namespace qvo {
class Registry;
}

namespace qvo::knowledge {

std::span<const TemplateEntry> demoKnowledge();
void registerDemoSeed(Registry &registry);

} // namespace qvo::knowledge
