#pragma once
// Customer relations: customers and the workbench panel, tickets and deals.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::crm {

std::vector<http::Route> customerRoutes();
std::vector<http::Route> ticketRoutes();
std::vector<http::Route> dealRoutes();

// Also links conversations to customers as they open, and adds the ticket and deal reminder jobs.
void registerRoutes(Registry& registry);

} // namespace qvo::crm
