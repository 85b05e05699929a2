#pragma once
#include "registry.h"

namespace qvo::core {

// Sign-in, the caller's profile and password, and the tenant summary.
void registerRoutes(Registry& registry);

// The display name of a role ("坐席", "管理员", "超级管理员").
std::string roleName(const std::string& role);

} // namespace qvo::core
