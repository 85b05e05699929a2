/*
 * Builds the conversation engine's shared state once at registration and wires it into the
 * service: speech, SMS and answering providers, the SMS code key, the model answering stage, two
 * periodic jobs and the conversation route groups. The state sits behind a shared pointer that the
 * start hook and the route registrations capture, so they all share one pipeline and one key.
 * queueChange is the deferred counterpart of runChange: its outbox outlives the call, and its
 * events are published only after the writer commits.
 */
#include "conversation/domain.h"

#include "agent/board_routes.h"
#include "conversation/idle_close.h"
#include "conversation/upload_upkeep.h"
#include "conversation/model_answer.h"
#include "services.h"
#include "registry.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvo::conversation {

void queueChange(Services& services, std::function<void(store::Connection&, Outbox&)> fn,
                 std::function<void(bool committed)> done) {
    // Shared so that both callbacks hold the same outbox: run fills it inside the writer's
    // transaction, and done reads it later, after this function has returned.
    auto out = std::make_shared<Outbox>();
    store::WriteQueue::Change change;
    change.run = [out, fn = std::move(fn)](store::Connection& db) { fn(db, *out); };
    // Captures services by reference, so the Services object must outlive every queued change.
    // Events are flushed only on commit, so a failed change publishes no socket or domain events.
    change.done = [out, &services, done = std::move(done)](bool committed) {
        if (committed) out->flush(services.hub, &services.events);
        if (done) done(committed);
    };
    services.writes.submit(std::move(change));
}

void registerRoutes(Registry& registry) {
    auto state = std::make_shared<EngineState>();
    state->synthesizer = std::make_unique<providers::EspeakSynthesizer>();
    state->recognizer = std::make_unique<providers::UnconfiguredRecognizer>();
    state->sms = std::make_unique<providers::SandboxSmsProvider>();
    // The key of the stored SMS code hashes. Instances that share a store must share it too, or a code
    // sent by one would not verify on another: QVO_SMS_CODE_KEY (64 hex digits) gives it; without it each
    // process draws its own.
    const char* codeKey = std::getenv("QVO_SMS_CODE_KEY");
    std::size_t keyLength = 0;
    // A key that is too short decodes without error but fails the length check. For example, 60
    // hex digits decode to 30 bytes, not 32, so the process falls back to a random key.
    if (!codeKey || sodium_hex2bin(state->codeKey.data(), state->codeKey.size(), codeKey, std::strlen(codeKey), nullptr,
                                   &keyLength, nullptr) != 0 ||
        keyLength != state->codeKey.size()) {
        // Only a key that is set but unusable is reported; an unset key falls back without a
        // message.
        if (codeKey)
            std::fputs("QVO_SMS_CODE_KEY is not 64 hex digits; using a key of this process only\n", stderr);
        randombytes_buf(state->codeKey.data(), state->codeKey.size());
    }
    const char* outbox = std::getenv("QVO_SANDBOX_OUTBOX");
    // Only the exact value "1" turns the sandbox outbox route on; "true" or "yes" leave it off.
    state->sandboxOutboxRoute = outbox && std::strcmp(outbox, "1") == 0;
    auto answerer = std::make_shared<ModelAnswerer>();
    // The stage and the start and stop hooks below share one answerer, so the stage answers
    // through whatever the start hook started.
    state->pipeline.insertBefore("fallback", std::make_unique<ModelStage>(answerer));
    // Hands the shared state to Services at start, so code that holds only Services reaches the
    // same engine state as the routes registered below.
    registry.onStart([state](Services& services) { services.conversationEngine = state; });
    registry.onStart([answerer](Services& services) { answerer->start(services); });
    registry.onStop([answerer] { answerer->stop(); });
    registry.onStart([](Services& services) {
        // Idle closing runs every minute. Upload cleanup runs hourly, on a connection taken from
        // the pool for each run.
        services.jobs.add("idle-close", jobs::Schedule::every(std::chrono::seconds(60)),
                          [&services](jobs::TimePoint now) { closeIdleConversations(services, now); });
        services.jobs.add("upload-upkeep", jobs::Schedule::every(std::chrono::seconds(3600)),
                          [&services](jobs::TimePoint now) {
                              auto db = services.db.acquire();
                              cleanUploads(*db, services.config.dataDir, now);
                          });
    });

    // Each registration below except the board routes receives the same state pointer.
    registerVisitorRoutes(registry, state);
    registerVisitorSocket(registry, state);
    registerMediaRoutes(registry, state);
    registerSmsRoutes(registry, state);
    registerAgentRoutes(registry, state);
    registerBoardRoutes(registry);
    registerSeatingRoutes(registry, state);
    registerAgentSocket(registry, state);
}

} // namespace qvo::conversation
