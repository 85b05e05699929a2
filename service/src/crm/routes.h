#pragma once
// Customer relations: customers and the workbench panel, and tickets.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::crm {

std::vector<http::Route> customerRoutes();
std::vector<http::Route> ticketRoutes();

// Also links conversations to customers as they open, and adds the ticket and deal reminder jobs.
void registerRoutes(Registry& registry);

} // namespace qvo::crm
