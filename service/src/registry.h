#pragma once
// What the service is made of: every domain adds its route table, its WebSocket endpoints and its demo
// seed function here, from its registerRoutes(Registry&) called in src/domains.cpp.
#include "http/router.h"
#include "http/websocket.h"
#include "store/database.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvo {

struct Services;

// The demo accounts and tenants the core seed created, for domain seeds to attach rows to.
struct DemoData {
    std::int64_t tenantId = 1;        // "演示企业"
    std::int64_t secondTenantId = 2;  // "第二企业"
    std::map<std::string, std::int64_t> userIds; // username → id: admin, agent1, agent2, admin2, agent3, root
    std::int64_t userId(const std::string& username) const { return userIds.at(username); }
};

using SeedFunction = std::function<void(store::Connection&, const DemoData&)>;

struct Seed {
    std::string name;
    SeedFunction run;
};

class Registry {
public:
    void addRoutes(std::vector<http::Route> routes) { router.add(std::move(routes)); }
    void addSocket(http::WsEndpoint endpoint) { sockets.push_back(std::move(endpoint)); }
    // Runs once, inside the seeding transaction, when --seed-demo creates a new database.
    void addSeed(std::string name, SeedFunction run) { seeds.push_back({std::move(name), std::move(run)}); }
    // Long-lived work of a domain (background jobs, answer threads): started once the database is ready,
    // stopped before the services it uses go away.
    void onStart(std::function<void(Services&)> start) { startHooks.push_back(std::move(start)); }
    void onStop(std::function<void()> stop) { stopHooks.push_back(std::move(stop)); }

    http::Router router;
    std::vector<http::WsEndpoint> sockets;
    std::vector<Seed> seeds;
    std::vector<std::function<void(Services&)>> startHooks;
    std::vector<std::function<void()>> stopHooks;
};

// Fills the registry with every domain (src/domains.cpp).
void registerDomains(Registry& registry);

} // namespace qvo
