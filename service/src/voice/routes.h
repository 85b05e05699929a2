#pragma once
// Voice calls: records, transcripts, the mock gateway with its IVR, quality checks and the call report.
#include "registry.h"

namespace qvo::voice {

void registerRoutes(Registry& registry);

} // namespace qvo::voice
