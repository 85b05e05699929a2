// Calls of the intents page: categories (rename, delete), samples, industry templates, background
// training with stored tasks, evaluation and recognition. Administrators of the caller's tenant only.
#include "automation/intent_routes.h"

#include "automation/intent_templates.h"
#include "automation/intent_training.h"
#include "automation/routes.h"
#include "knowledge/match_text.h"
#include "services.h"

#include <set>

namespace qvo::automation {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Only the admin and superadmin roles, limited to the caller's tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
constexpr int kEpochs = 30;
// Name and sample limits count bytes of UTF-8 text, so each Chinese character uses three of them.
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxSample = 500;
// The keyword dictionary answers only from this similarity on.
constexpr double kKeywordFloor = 0.3;

// Dice overlap of the two texts' retrieval features (the same tokens and pairs knowledge matching
// uses), 0..1.
double featureOverlap(std::string_view a, std::string_view b) {
    const auto fa = knowledge::matchFeatures(knowledge::matchTokens(a));
    const auto fb = knowledge::matchFeatures(knowledge::matchTokens(b));
    // A text with no features scores 0, which avoids dividing by zero.
    if (fa.empty() || fb.empty()) return 0;
    std::size_t shared = 0;
    // Merge walk over both feature lists; it counts every match only when both lists are in
    // ascending order. Example: 4 and 6 features with 3 shared give 2×3/10 = 0.6.
    for (auto i = fa.begin(), j = fb.begin(); i != fa.end() && j != fb.end();) {
        if (*i < *j) ++i;
        else if (*j < *i) ++j;
        else ++shared, ++i, ++j;
    }
    return 2.0 * static_cast<double>(shared) / static_cast<double>(fa.size() + fb.size());
}

std::string cleanName(RequestContext& ctx) {
    auto name = ctx.requireString("name");
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    // Only plain spaces are trimmed, and the length check runs after trimming.
    if (name.size() > kMaxName) badRequest("意图名称过长");
    return name;
}

bool categoryExists(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    return *db.scalarInt("SELECT COUNT(*) FROM intent_categories WHERE id = ? AND tenant_id = ?", id, tenantId) > 0;
}

Response listCategories(RequestContext& ctx) {
    // LEFT JOIN keeps categories without samples, with a count of 0; the join also matches on
    // tenant.
    auto st = ctx.db().prepare(
        "SELECT c.id, c.name, c.builtin, COUNT(s.id) FROM intent_categories c "
        "LEFT JOIN intent_samples s ON s.intent_id = c.id AND s.tenant_id = c.tenant_id "
        "WHERE c.tenant_id = ? GROUP BY c.id, c.name, c.builtin ORDER BY c.id");
    st.bindAll(ctx.tenantId());
    json::array items;
    while (st.step())
        items.push_back(json::object{{"id", st.int64(0)}, {"name", st.text(1)}, {"builtin", st.int64(2) != 0},
                                     {"sample_count", st.int64(3)}});
    return http::json(json::object{{"items", std::move(items)}});
}

std::int64_t addCategory(store::Connection& db, std::int64_t tenantId, const std::string& name, bool builtin) {
    // RETURNING id hands back the new row's id from the same statement.
    return *db.scalarInt("INSERT INTO intent_categories (tenant_id, name, builtin, created_at) "
                         "VALUES (?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
                         tenantId, name, builtin ? 1 : 0);
}

Response createCategory(RequestContext& ctx) {
    const auto name = cleanName(ctx);
    try {
        return http::json(json::object{{"id", addCategory(ctx.db(), ctx.tenantId(), name, false)}, {"name", name}});
    } catch (const store::DbError& e) {
        // A unique-constraint failure becomes a 409 about a duplicate name; other database errors
        // propagate unchanged.
        if (e.isConstraintUnique()) conflict("已有同名意图");
        throw;
    }
}

Response renameCategory(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    const auto name = cleanName(ctx);
    try {
        // Zero updated rows means this tenant has no such category.
        if (ctx.db().exec("UPDATE intent_categories SET name = ? WHERE id = ? AND tenant_id = ?", name, id,
                             ctx.tenantId()) == 0)
            notFound("意图不存在");
    } catch (const store::DbError& e) {
        if (e.isConstraintUnique()) conflict("已有同名意图");
        throw;
    }
    return http::json(json::object{{"id", id}, {"name", name}});
}

Response deleteCategory(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    // The existence check and both deletes share one transaction. Samples are deleted first, so
    // none are left pointing at a removed category.
    db.transaction([&] {
        if (!categoryExists(db, ctx.tenantId(), id)) notFound("意图不存在");
        db.exec("DELETE FROM intent_samples WHERE intent_id = ? AND tenant_id = ?", id, ctx.tenantId());
        db.exec("DELETE FROM intent_categories WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    });
    return http::json(json::object{{"ok", true}});
}

Response listSamples(RequestContext& ctx) {
    // Without intent_id the query asks for intent 0.
    const auto intent = ctx.queryInt("intent_id", 0);
    auto st = ctx.db().prepare("SELECT id, text FROM intent_samples WHERE tenant_id = ? AND intent_id = ? ORDER BY id");
    st.bindAll(ctx.tenantId(), intent);
    json::array items;
    while (st.step()) items.push_back(json::object{{"id", st.int64(0)}, {"text", st.text(1)}});
    return http::json(json::object{{"items", std::move(items)}});
}

Response createSample(RequestContext& ctx) {
    const auto intent = ctx.requireInt("intent_id");
    auto text = ctx.requireString("text");
    // Checked before the transaction, so oversized text never reaches the database.
    if (text.size() > kMaxSample) badRequest("样本过长");
    auto& db = ctx.db();
    // Check and insert run in one transaction, so the sample is tied to a category that existed
    // when it was inserted.
    auto id = db.transaction([&] {
        if (!categoryExists(db, ctx.tenantId(), intent)) notFound("意图不存在");
        return *db.scalarInt("INSERT INTO intent_samples (tenant_id, intent_id, text, created_at) VALUES "
                             "(?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
                             ctx.tenantId(), intent, text);
    });
    return http::json(json::object{{"id", id}, {"text", text}});
}

Response deleteSample(RequestContext& ctx) {
    // A sample id from another tenant deletes nothing and is reported as not found.
    if (ctx.db().exec("DELETE FROM intent_samples WHERE id = ? AND tenant_id = ?", ctx.pathInt("id"), ctx.tenantId()) == 0)
        notFound("样本不存在");
    return http::json(json::object{{"ok", true}});
}

std::set<std::string> categoryNames(store::Connection& db, std::int64_t tenantId) {
    std::set<std::string> names;
    auto st = db.prepare("SELECT name FROM intent_categories WHERE tenant_id = ?");
    st.bindAll(tenantId);
    while (st.step()) names.insert(st.text(0));
    return names;
}

Response listTemplates(RequestContext& ctx) {
    const auto names = categoryNames(ctx.db(), ctx.tenantId());
    json::array items;
    for (const auto& t : intentTemplates()) {
        json::array imported;
        std::size_t samples = 0;
        for (const auto& i : t.intents) {
            samples += i.samples.size();
            // Imported is judged by name only, so a hand-made category with a template name counts
            // as imported. Example: 5 intents with 3 names present give imported false and three
            // imported_intents.
            if (names.count(i.name)) imported.emplace_back(i.name);
        }
        items.push_back(json::object{{"industry", t.industry},
                                     {"description", t.description},
                                     {"intent_count", t.intents.size()},
                                     {"sample_count", samples},
                                     {"imported", imported.size() == t.intents.size()},
                                     {"imported_intents", std::move(imported)}});
    }
    return http::json(json::object{{"items", std::move(items)}});
}

// Adds the template's missing intents and the sample sentences a category does not have yet.
Response applyTemplate(RequestContext& ctx) {
    const auto industry = ctx.requireString("industry");
    const IntentTemplate* found = nullptr;
    // The loop does not stop at the first match, so with repeated industry names the last one is
    // used.
    for (const auto& t : intentTemplates())
        if (t.industry == industry) found = &t;
    if (!found) notFound("没有这个行业模板");
    auto& db = ctx.db();
    std::int64_t intents = 0, samples = 0;
    // All additions run in one transaction, so a failure leaves none of them in place.
    db.transaction([&] {
        for (const auto& intent : found->intents) {
            // An existing category with the same name is reused and keeps its builtin flag; only
            // newly added categories are marked builtin.
            auto id = db.scalarInt("SELECT id FROM intent_categories WHERE tenant_id = ? AND name = ?", ctx.tenantId(),
                                   intent.name);
            if (!id) {
                id = addCategory(db, ctx.tenantId(), intent.name, true);
                ++intents;
            }
            for (const auto& s : intent.samples) {
                // Exact text duplicates within the category are skipped, so applying the same
                // template twice adds nothing the second time.
                if (*db.scalarInt("SELECT COUNT(*) FROM intent_samples WHERE tenant_id = ? AND intent_id = ? AND text = ?",
                                  ctx.tenantId(), *id, s) > 0)
                    continue;
                db.exec("INSERT INTO intent_samples (tenant_id, intent_id, text, created_at) VALUES "
                        "(?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
                        ctx.tenantId(), *id, s);
                ++samples;
            }
        }
    });
    return http::json(json::object{
        {"tip", "已导入「" + industry + "」：新增 " + std::to_string(intents) + " 个意图、" + std::to_string(samples) + " 条样本"},
        {"intents_added", intents},
        {"samples_added", samples}});
}

Response train(RequestContext& ctx, IntentTrainer& trainer) {
    // A missing backend means sklearn; auto is accepted and takes the same path.
    const auto backend = ctx.optString("backend").value_or("sklearn");
    if (backend == "bert_crf")
        badRequest("本服务未部署 BERT+CRF 模型（需要 GPU 与预训练模型），请选择 TF-IDF + LR");
    if (backend != "sklearn" && backend != "auto") badRequest("未知的训练后端：" + backend);
    // Training runs in the background; the reply carries only the task id, which /api/tasks/{id}
    // reports on.
    auto id = trainer.begin(ctx.db(), ctx.tenantId(), kEpochs);
    return http::json(json::object{{"task_id", id}, {"status", "pending"}});
}

Response task(RequestContext& ctx) {
    auto st = ctx.db().prepare("SELECT id, kind, status, payload, error, created_at, updated_at FROM training_tasks "
                               "WHERE id = ? AND tenant_id = ?");
    st.bindAll(ctx.pathInt("id"), ctx.tenantId());
    if (!st.step()) notFound("任务不存在");
    // payload and error are returned as stored text, not parsed.
    return http::json(json::object{{"id", st.int64(0)}, {"kind", st.text(1)}, {"status", st.text(2)},
                                   {"payload", st.text(3)}, {"error", st.text(4)}, {"created_at", st.text(5)},
                                   {"updated_at", st.text(6)}});
}

Response evaluate(RequestContext& ctx) {
    auto report = ctx.db().prepare("SELECT report FROM intent_models WHERE tenant_id = ?");
    report.bindAll(ctx.tenantId());
    // When the tenant has a model row, its saved report text is parsed and returned as is, with no
    // new training.
    if (report.step()) return http::json(json::parse(report.textView(0)));
    // No trained model: the held-out split scored on a model trained now, not stored.
    auto samples = trainingSet(ctx.db(), ctx.tenantId());
    try {
        // Fewer than two labels in the training part make training throw; that becomes an ok-false
        // reply naming the keyword backend.
        return http::json(evaluateHeldOut(samples, kEpochs));
    } catch (const std::invalid_argument& e) {
        return http::json(json::object{{"ok", false}, {"error", e.what()}, {"backend", "keyword"}});
    }
}

} // namespace

IntentGuessResult recognizeIntent(store::Connection& db, std::int64_t tenantId, std::string_view text) {
    // With a trained model, the top label is returned whatever its probability.
    if (auto model = currentModel(db, tenantId)) {
        auto g = model->predict(text);
        return {g.label, g.confidence, "sklearn"};
    }
    // Keyword dictionary: the closest sample sentence (shared tokens and token pairs) names the intent.
    IntentGuessResult best{"", 0, "keyword"};
    // Every sample is compared; strict greater-than keeps the earlier sample when scores are
    // equal.
    for (const auto& s : trainingSet(db, tenantId)) {
        const double score = featureOverlap(text, s.text);
        if (score > best.confidence) best = {s.label, score, "keyword"};
    }
    // Below the floor the label is cleared but the score is kept: a best score of 0.25 gives an
    // empty label with confidence 0.25.
    if (best.confidence < kKeywordFloor) best.label.clear();
    return best;
}

namespace {
Response recognize(RequestContext& ctx) {
    const auto* raw = ctx.bodyObject().if_contains("text");
    // Only a non-empty JSON string is accepted; any other type is a bad request and is not
    // converted.
    if (!raw || !raw->is_string() || raw->as_string().empty()) badRequest("text 不能为空");
    auto g = recognizeIntent(ctx.db(), ctx.tenantId(), raw->as_string());
    std::string description = g.label.empty() ? "未识别到意图"
                              : g.backend == "sklearn" ? "TF-IDF 字符 n-gram + 逻辑回归模型"
                                                       : "未训练模型，按样本词典匹配";
    // An empty label is shown as a fixed placeholder text in the reply.
    return http::json(json::object{{"label", g.label.empty() ? "未识别" : g.label},
                                   {"description", description},
                                   {"backend", g.backend},
                                   {"confidence", g.confidence}});
}
} // namespace

void registerIntentRoutes(Registry& registry) {
    // The start hook, the stop hook and the train route all share one trainer through the shared
    // pointer, and it lives as long as any of them holds it.
    auto trainer = std::make_shared<IntentTrainer>();
    registry.onStart([trainer](Services& services) { trainer->start(services); });
    registry.onStop([trainer] { trainer->stop(); });
    registry.addRoutes({
        {Verb::get, "/api/intents/categories", kAdmins, listCategories, "intents with sample_count"},
        {Verb::post, "/api/intents/categories", kAdmins, createCategory, "add an intent"},
        {Verb::put, "/api/intents/categories/{id}", kAdmins, renameCategory, "rename an intent"},
        {Verb::delete_, "/api/intents/categories/{id}", kAdmins, deleteCategory, "delete an intent and its samples"},
        {Verb::get, "/api/intents/samples", kAdmins, listSamples, "samples of one intent (intent_id)"},
        {Verb::post, "/api/intents/samples", kAdmins, createSample, "add a sample sentence"},
        {Verb::delete_, "/api/intents/samples/{id}", kAdmins, deleteSample, "delete a sample"},
        {Verb::get, "/api/intents/templates", kAdmins, listTemplates, "industry templates and what is imported"},
        {Verb::post, "/api/intents/templates/apply", kAdmins, applyTemplate, "import an industry template"},
        {Verb::post, "/api/intents/train", kAdmins, [trainer](RequestContext& ctx) { return train(ctx, *trainer); },
         "start a background training (409 while one runs)"},
        {Verb::get, "/api/tasks/{id}", kAdmins, task, "a training task"},
        {Verb::get, "/api/intents/evaluate", kAdmins, evaluate, "the current model's held-out report"},
        {Verb::post, "/api/intents/recognize", kAdmins, recognize, "the intent of a sentence and its confidence"},
    });
}

} // namespace qvo::automation
