#include "channels/routes.h"

#include "channels/callbacks.h"
#include "channels/mail_channel.h"
#include "channels/miniapp.h"
#include "channels/reply_providers.h"
#include "channels/verify_files.h"
#include "services.h"

namespace qvo::channels {

void registerRoutes(Registry& registry) {
    registry.addRoutes(adminRoutes());
    registry.addRoutes(callbackRoutes());
    registry.addRoutes(verifyFileRoutes());
    registry.addRoutes(miniappRoutes());
    registry.onStart([](Services& services) {
        startReplyDelivery(services);
        startMailJobs(services);
        // Replays older than the message age limit are refused by age, so their ids need not be kept.
        services.jobs.add("channels.seen-prune", jobs::Schedule::every(std::chrono::hours(1)), [&services](auto) {
            services.db.acquire()->exec("DELETE FROM channel_seen_messages WHERE received_at < "
                                        "strftime('%Y-%m-%dT%H:%M:%S', 'now', '-8 days')");
        });
    });
}

} // namespace qvo::channels
