/*
 * Trains and serves per-tenant intent classifiers. trainingSet gathers labelled sentences from
 * intent samples and from knowledge-entry questions. IntentTrainer::begin records a pending task
 * and spawns a thread for run, which marks the task running, trains, then upserts the model
 * (bumping its version) and marks the task done, both in one transaction. currentModel reads the
 * stored version and reuses a process-wide cached classifier until that version changes. start
 * must come before begin so that run finds the services, and stop joins every spawned thread.
 */
#include "automation/intent_training.h"

#include "http/error.h"
#include "services.h"
#include "store/database.h"

#include <iostream>
#include <map>

namespace qvo::automation {
namespace json = boost::json;

std::vector<LabelledText> trainingSet(store::Connection& db, std::int64_t tenantId) {
    std::vector<LabelledText> out;
    // Both tenant filters are bound, so a sample only ever gets a category of its own tenant;
    // ORDER BY s.id keeps the sample order the same from run to run.
    auto st = db.prepare("SELECT s.text, c.name FROM intent_samples s JOIN intent_categories c ON c.id = s.intent_id "
                         "WHERE s.tenant_id = ? AND c.tenant_id = ? ORDER BY s.id");
    st.bindAll(tenantId, tenantId);
    while (st.step()) out.push_back({st.text(0), st.text(1)});
    auto kb = db.prepare("SELECT k.question, c.name FROM knowledge_entries k JOIN intent_categories c "
                         "ON c.tenant_id = k.tenant_id AND c.name = k.category WHERE k.tenant_id = ? ORDER BY k.id");
    kb.bindAll(tenantId);
    // A question holding several lines gives one sample per non-empty line, each labelled with the
    // entry's category; e.g. "price?\n\nhow much" yields "price?" and "how much".
    while (kb.step()) {
        std::string_view q = kb.textView(0);
        const std::string label = kb.text(1);
        while (!q.empty()) {
            auto end = q.find('\n');
            auto line = q.substr(0, end);
            if (!line.empty()) out.push_back({std::string(line), label});
            // The last line has no newline after it; without this break the loop would never end,
            // since npos + 1 wraps to 0.
            if (end == std::string_view::npos) break;
            q.remove_prefix(end + 1);
        }
    }
    return out;
}

std::shared_ptr<const IntentClassifier> currentModel(store::Connection& db, std::int64_t tenantId) {
    // Shared by all tenants and callers for the life of the process; an entry is replaced when a
    // new version appears and is never removed.
    static std::mutex mutex;
    static std::map<std::int64_t, std::pair<std::int64_t, std::shared_ptr<const IntentClassifier>>> cache;
    // A cheap version read decides whether the cached classifier is still current; no row means no
    // trained model, and the answer is nullptr.
    auto version = db.scalarInt("SELECT version FROM intent_models WHERE tenant_id = ?", tenantId);
    if (!version) return nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(tenantId);
        // A hit only when the stored version equals the cached one; e.g. a cache holding version 3
        // after a retrain to 4 falls through and reparses.
        if (it != cache.end() && it->second.first == *version) return it->second.second;
    }
    auto st = db.prepare("SELECT model, version FROM intent_models WHERE tenant_id = ?");
    st.bindAll(tenantId);
    // The row can vanish between the two reads; then there is no model.
    if (!st.step()) return nullptr;
    // Parsing and building happen outside the lock, so lookups for other tenants are not held up
    // meanwhile.
    auto model = std::make_shared<const IntentClassifier>(IntentClassifier::fromJson(json::parse(st.textView(0)).as_object()));
    std::lock_guard lock(mutex);
    // The cache keeps the version read together with this model, not the one from the earlier
    // query.
    cache[tenantId] = {st.int64(1), model};
    return model;
}

void IntentTrainer::start(Services& services) {
    // Training threads do not outlive the process, so a task still pending or running at start can
    // never finish; it is closed as failed with a message asking for a new training.
    services.db.acquire()->exec("UPDATE training_tasks SET status = 'failed', error = '服务重启，训练任务已中断，请重新训练', "
                                "updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') "
                                "WHERE status IN ('pending', 'running')");
    std::lock_guard lock(m_mutex);
    m_services = &services;
}

void IntentTrainer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Threads are moved out under the lock and joined without it, because each run takes
        // m_mutex when it starts.
        threads = std::move(m_threads);
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(m_mutex);
    // After the joins, clearing the services makes any later run return at once.
    m_services = nullptr;
}

std::int64_t IntentTrainer::begin(store::Connection& db, std::int64_t tenantId, int epochs) {
    // The count check and the insert run in one transaction; an active task of the tenant stops
    // the request with a conflict before anything is written.
    auto taskId = db.transaction([&] {
        if (*db.scalarInt("SELECT COUNT(*) FROM training_tasks WHERE tenant_id = ? AND status IN ('pending', 'running')",
                          tenantId) > 0)
            http::conflict("已有训练任务在进行中，请等待其完成");
        return *db.scalarInt("INSERT INTO training_tasks (tenant_id, kind, status, created_at, updated_at) VALUES "
                             "(?, 'intent_train', 'pending', strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
                             "strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
                             tenantId);
    });
    std::lock_guard lock(m_mutex);
    // The caller's connection is not passed on; run acquires its own from the services. The task
    // id is answered at once while training goes on.
    m_threads.emplace_back([this, tenantId, taskId, epochs] { run(tenantId, taskId, epochs); });
    return taskId;
}

void IntentTrainer::run(std::int64_t tenantId, std::int64_t taskId, int epochs) {
    Services* services = nullptr;
    {
        std::lock_guard lock(m_mutex);
        services = m_services;
    }
    // Without services (never started, or stopped), the task row stays as it is; the next start
    // marks it failed.
    if (!services) return;
    auto db = services->db.acquire();
    // Every end of the task goes through this one update, scoped by both id and tenant.
    auto finish = [&](const char* status, const std::string& payload, const std::string& error) {
        db->exec("UPDATE training_tasks SET status = ?, payload = ?, error = ?, "
                 "updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                 status, payload, error, taskId, tenantId);
    };
    try {
        db->exec("UPDATE training_tasks SET status = 'running', updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') "
                 "WHERE id = ? AND tenant_id = ?",
                 taskId, tenantId);
        const auto samples = trainingSet(*db, tenantId);
        // The held-out report and the full training work from the same sample list.
        auto report = evaluateHeldOut(samples, epochs);
        // The stored model learns from every sample; the report scores the held-out split.
        const auto model = json::serialize(IntentClassifier::train(samples, epochs).toJson());
        const auto reportText = json::serialize(report);
        // The model upsert and the done status commit together. The first model gets version 1 and
        // each retrain adds 1, which makes currentModel reload.
        db->transaction([&] {
            db->exec("INSERT INTO intent_models (tenant_id, backend, model, report, version, trained_at) "
                     "VALUES (?, 'sklearn', ?, ?, 1, strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
                     "ON CONFLICT (tenant_id) DO UPDATE SET backend = excluded.backend, model = excluded.model, "
                     "report = excluded.report, version = intent_models.version + 1, trained_at = excluded.trained_at",
                     tenantId, model, reportText);
            finish("done", json::serialize(json::object{{"result", report}}), "");
        });
    } catch (const std::exception& e) {
        // Any failure while reading samples, training or storing leaves the previous model in
        // place and records the message on the task.
        std::cerr << "intent training of tenant " << tenantId << " failed: " << e.what() << '\n';
        finish("failed", "", e.what());
    }
}

} // namespace qvo::automation
