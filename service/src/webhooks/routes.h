#pragma once
// Webhooks: the tenant's callback addresses, their deliveries and the subscriber that feeds them.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::webhooks {

std::vector<http::Route> webhookRoutes();
// Adds the routes, the event subscriber and the delivery job.
void registerRoutes(Registry& registry);

} // namespace qvo::webhooks
