/*
 * Declares one function per group of knowledge HTTP routes, each returning that group's routes as
 * a vector of http::Route.
 */
#pragma once
#include "http/router.h"

#include <vector>

namespace qvo::knowledge {
std::vector<http::Route> entryRoutes();
std::vector<http::Route> importRoutes();
std::vector<http::Route> categoryRoutes();
std::vector<http::Route> templateRoutes();
std::vector<http::Route> sharedTemplateRoutes();
std::vector<http::Route> suggestionRoutes();
} // namespace qvo::knowledge
