#pragma once
// Domain verification files of a channel and their serving at the site root.
#include "http/router.h"

#include <vector>

namespace qvo::channels {

std::vector<http::Route> verifyFileRoutes();

} // namespace qvo::channels
