#pragma once
// Customer relations: customers and the workbench panel, tickets, deals and the reply aids.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::crm {

std::vector<http::Route> customerRoutes();
std::vector<http::Route> ticketRoutes();
std::vector<http::Route> dealRoutes();
std::vector<http::Route> replyAidRoutes();
std::vector<http::Route> noticeRoutes();

// Also links conversations to customers as they open, and adds the ticket and deal reminder jobs.
void registerRoutes(Registry& registry);

} // namespace qvo::crm
