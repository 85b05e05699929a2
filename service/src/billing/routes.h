#pragma once
#include "registry.h"

namespace qvo::billing {

// Plans and packs, orders and payments, billing (usage, notices, invoices), registration and password
// recovery, and the expiry reminders.
void registerRoutes(Registry& registry);

// Parts of the table, one per file.
std::vector<http::Route> planRoutes();
std::vector<http::Route> orderRoutes();
std::vector<http::Route> billingRoutes();
std::vector<http::Route> accountRoutes();
std::vector<http::Route> paymentConfigRoutes();

// Expiry reminders (7, 3 and 1 days before) and disabling lapsed tenants; run by the job runner.
void runExpiryCheck(Services& services, std::time_t now);

} // namespace qvo::billing
