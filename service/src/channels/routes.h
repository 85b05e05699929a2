#pragma once
// Channels: the tenant's inbound channels, their platform callbacks and the replies that go back.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::channels {

std::vector<http::Route> adminRoutes();

void registerRoutes(Registry& registry);

} // namespace qvo::channels
