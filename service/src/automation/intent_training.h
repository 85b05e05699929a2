#pragma once
// Background training of a tenant's intent model: a stored task (pending → running → done / failed),
// one at a time per tenant; the new model replaces the old only when training succeeds. Tasks cut
// short by a stop of the service are marked failed at the next start.
#include "automation/intent_classifier.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::automation {

// Training data: the samples of every category, plus the question lines of knowledge entries whose
// category has the name of an intent.
std::vector<LabelledText> trainingSet(store::Connection& db, std::int64_t tenantId);

// The tenant's stored model, cached per model version; nullopt when none is trained.
std::shared_ptr<const IntentClassifier> currentModel(store::Connection& db, std::int64_t tenantId);

class IntentTrainer {
public:
    void start(Services& services);
    void stop();
    // Starts a training; answers the task id. 409 while another of the tenant is pending or running.
    std::int64_t begin(store::Connection& db, std::int64_t tenantId, int epochs);

private:
    void run(std::int64_t tenantId, std::int64_t taskId, int epochs);

    Services* m_services = nullptr;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

} // namespace qvo::automation
