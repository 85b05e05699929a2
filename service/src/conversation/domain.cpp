#include "conversation/domain.h"

#include "registry.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace qvo::conversation {

void registerRoutes(Registry& registry) {
    auto state = std::make_shared<EngineState>();
    state->synthesizer = std::make_unique<providers::EspeakSynthesizer>();
    state->recognizer = std::make_unique<providers::UnconfiguredRecognizer>();
    state->sms = std::make_unique<providers::SandboxSmsProvider>();
    randombytes_buf(state->codeKey.data(), state->codeKey.size());
    const char* outbox = std::getenv("QVO_SANDBOX_OUTBOX");
    state->sandboxOutboxRoute = outbox && std::strcmp(outbox, "1") == 0;

    registerVisitorRoutes(registry, state);
    registerVisitorSocket(registry, state);
    registerMediaRoutes(registry, state);
    registerSmsRoutes(registry, state);
    registerAgentRoutes(registry, state);
    registerSeatingRoutes(registry, state);
    registerAgentSocket(registry, state);
}

} // namespace qvo::conversation
