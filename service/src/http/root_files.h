#pragma once
// Files a domain serves at the site root from its own store (e.g. platform domain verification files,
// "/MP_verify_x.txt"), asked before the static folder. One handler per process; it gets the instance's
// services, so several servers in one process each answer from their own store.
#include "http/response.h"

#include <functional>
#include <optional>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::http {

using RootFileHandler = std::function<std::optional<Response>(Services&, const std::string& name)>;

void setRootFileHandler(RootFileHandler handler);
// The handler's answer for a one-segment path, or nothing (the static folder answers).
std::optional<Response> rootFile(Services& services, const std::string& name);

} // namespace qvo::http
