#pragma once
// E-commerce: shops and their credentials, the inbound order endpoint, the order archive and live
// queries, the workbench's order lookup, the product catalogue, and buyer messages pushed by shops.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::commerce {

std::vector<http::Route> shopRoutes();
std::vector<http::Route> orderRoutes();
std::vector<http::Route> lookupRoutes();
std::vector<http::Route> productRoutes();
std::vector<http::Route> productIoRoutes();
std::vector<http::Route> buyerRoutes();

// The demo data set's shop, orders and products (run by --seed-demo on a new database).
void registerDemoSeed(Registry& registry);

// Also adds the demo seed, the order sync (every 15 minutes) and token renewal (every 5 minutes) jobs.
void registerRoutes(Registry& registry);

} // namespace qvo::commerce
