#pragma once
#include "registry.h"

namespace qvo::storage {

// Object storage of the tenant (configuration and round-trip test), the widget's launcher icon upload,
// and /api/files/{name} for files kept in a tenant's bucket.
void registerRoutes(Registry& registry);

} // namespace qvo::storage
