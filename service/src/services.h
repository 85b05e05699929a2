#pragma once
// The long-lived parts every handler may use: settings, database, socket hub, sign-in limiter.
// One instance per running server; it outlives every request and socket.
#include "auth/login_limiter.h"
#include "config.h"
#include "http/hub.h"
#include "registry.h"
#include "store/database.h"

namespace qvo {

struct Services {
    explicit Services(Config c)
        : config(std::move(c)), db(config.dbPath.string()),
          loginLimiter(config.loginMaxFailures, config.loginWindowSeconds) {}

    Config config;
    store::Database db;
    http::Hub hub;
    auth::LoginLimiter loginLimiter;
    Registry registry;
};

} // namespace qvo
