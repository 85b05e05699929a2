#pragma once
// Wiring of the conversation engine into the service: the shared state, and a helper that runs
// one change in a transaction and sends its events after the commit.

#include "conversation/engine.h"
#include "services.h"

#include <functional>
#include <memory>

namespace qvo {
class Registry;
}

namespace qvo::conversation {

// Registers the workbench (agent), visitor and upload routes, both sockets and the demo seed.
void registerRoutes(Registry& registry);

// Runs fn(db, outbox) inside one keyed transaction (the conversation loaders lock the conversation they
// read) and then publishes what fn put in the outbox: socket events, then domain events.
template <typename F> auto runChange(store::Connection& db, Services& services, F&& fn) {
    Outbox out;
    if constexpr (std::is_void_v<decltype(fn(db, out))>) {
        db.keyedTransaction([&] { fn(db, out); });
        out.flush(services.hub, &services.events);
    } else {
        auto result = db.keyedTransaction([&] { return fn(db, out); });
        out.flush(services.hub, &services.events);
        return result;
    }
}

// The same, through the service's writer (store::WriteQueue) for a change nobody waits on: fn runs
// later (on SQLite grouped with other changes into one commit), then, once committed, the outbox is
// published and done(true) is called; done(false) when fn threw or the commit failed.
void queueChange(Services& services, std::function<void(store::Connection&, Outbox&)> fn,
                 std::function<void(bool committed)> done = {});

using EngineStatePtr = std::shared_ptr<EngineState>;

void registerVisitorRoutes(Registry& registry, const EngineStatePtr& state);
void registerVisitorSocket(Registry& registry, const EngineStatePtr& state);
void registerAgentRoutes(Registry& registry, const EngineStatePtr& state);
void registerSeatingRoutes(Registry& registry, const EngineStatePtr& state);
void registerAgentSocket(Registry& registry, const EngineStatePtr& state);
void registerMediaRoutes(Registry& registry, const EngineStatePtr& state);
void registerSmsRoutes(Registry& registry, const EngineStatePtr& state);

} // namespace qvo::conversation
