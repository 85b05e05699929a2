#include "channels/routes.h"

#include "channels/callbacks.h"
#include "channels/reply_providers.h"

namespace qvo::channels {

void registerRoutes(Registry& registry) {
    registry.addRoutes(adminRoutes());
    registry.addRoutes(callbackRoutes());
    registry.onStart([](Services& services) { startReplyDelivery(services); });
}

} // namespace qvo::channels
