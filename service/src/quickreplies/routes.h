#pragma once
#include "registry.h"

namespace qvo::quickreplies {

// Quick replies: the admin page's calls and the workbench's grouped list and use counter.
void registerRoutes(Registry& registry);

} // namespace qvo::quickreplies
