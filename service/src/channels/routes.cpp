#include "channels/routes.h"

#include "channels/callbacks.h"
#include "channels/reply_providers.h"
#include "channels/verify_files.h"

namespace qvo::channels {

void registerRoutes(Registry& registry) {
    registry.addRoutes(adminRoutes());
    registry.addRoutes(callbackRoutes());
    registry.addRoutes(verifyFileRoutes());
    registry.onStart([](Services& services) { startReplyDelivery(services); });
}

} // namespace qvo::channels
