/*
 * Plugs the commerce feature into the registry: it adds each group of HTTP routes and the demo
 * seed, and defers the two background jobs until start. At start, one job syncs orders for every
 * enabled non-inbound shop of every tenant, and the other renews access tokens that are about to
 * expire.
 */
#include "commerce/routes.h"

#include "commerce/clock.h"
#include "commerce/orders.h"
#include "services.h"
#include "util/time.h"

#include <iostream>

namespace qvo::commerce {

namespace {

void start(Services& services) {
    // Each run takes its own connection and one timestamp for the whole pass. The lambda holds
    // `services` by reference, so the Services object has to outlive the job scheduler.
    services.jobs.add("commerce-order-sync", jobs::Schedule::every(std::chrono::minutes(15)), [&services](jobs::TimePoint) {
        auto db = services.db.acquire();
        const auto now = nowText(services);
        for (auto& shop : allSyncableShops(*db)) {
            // Errors are caught per shop, so one shop's failed sync is logged and the loop moves
            // on to the next shop.
            try {
                syncShop(services, *db, shop, now);
            } catch (const std::exception& e) {
                std::cerr << "order sync of shop " << shop.id << " failed: " << e.what() << '\n';
            }
        }
    });
    services.jobs.add("commerce-token-renewal", jobs::Schedule::every(std::chrono::minutes(5)),
                      [&services](jobs::TimePoint) {
                          auto db = services.db.acquire();
                          renewExpiringTokens(services, *db, nowText(services));
                      });
}

} // namespace

void registerRoutes(Registry& registry) {
    registry.addRoutes(shopRoutes());
    registry.addRoutes(orderRoutes());
    registry.addRoutes(lookupRoutes());
    registry.addRoutes(productRoutes());
    registry.addRoutes(productIoRoutes());
    registry.addRoutes(buyerRoutes());
    registerDemoSeed(registry);
    // The jobs are added through onStart because Services does not yet exist while routes are
    // being registered.
    registry.onStart([](Services& services) { start(services); });
}

} // namespace qvo::commerce
