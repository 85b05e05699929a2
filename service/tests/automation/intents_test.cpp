// Intents: the recogniser on the template sentences (held-out accuracy floor), and through the
// service: templates, background training with its task, 409 for a second one, evaluation,
// recognition with and without a model, the refused backend, an interrupted task and tenant walls.
#include "automation/intent_classifier.h"
#include "automation/intent_templates.h"
#include "conversation/chat_fixture.h"

#include <thread>

namespace qvo::test {
namespace json = boost::json;

TEST(IntentClassifier, LearnsTheTemplateSentencesAndScoresHeldOutOnes) {
    // Flattens every template's intents into labelled texts, one per sample sentence.
    std::vector<automation::LabelledText> samples;
    for (const auto& t : automation::intentTemplates())
        for (const auto& i : t.intents)
            for (const auto& s : i.samples) samples.push_back({s, i.name});
    // evaluateHeldOut holds samples back for scoring. Ten labels appear in the report, and 申请退款
    // has support 2, meaning two of its samples were scored.
    auto report = automation::evaluateHeldOut(samples);
    EXPECT_TRUE(report.at("held_out").as_bool());
    EXPECT_GE(report.at("accuracy").as_double(), 0.6) << json::serialize(report);
    const auto& perLabel = report.at("report").as_object();
    EXPECT_EQ(perLabel.size(), 10u);
    EXPECT_EQ(perLabel.at("申请退款").at("support").as_int64(), 2);

    auto model = automation::IntentClassifier::train(samples);
    // A model rebuilt from its own JSON must predict the same labels as the original.
    auto restored = automation::IntentClassifier::fromJson(model.toJson());
    for (const char* text : {"快递怎么还没到", "我想退款", "周日开门吗", "发票抬头写错了"}) {
        EXPECT_EQ(restored.predict(text).label, model.predict(text).label) << text;
    }
    EXPECT_EQ(model.predict("帮我看看包裹到哪里了").label, "查询物流");
    EXPECT_EQ(model.predict("周日你们开门吗").label, "营业时间");
    // Training with a single label throws invalid_argument.
    EXPECT_THROW(automation::IntentClassifier::train({{"a", "x"}, {"b", "x"}}), std::invalid_argument);
}

namespace {

// Polls up to 200 times at 50 ms, about ten seconds. It returns the task once its status is
// neither pending nor running, and throws if the wait runs out.
json::object waitForTask(const HttpClient& http, const std::string& token, std::int64_t id) {
    for (int i = 0; i < 200; ++i) {
        auto r = http.get("/api/tasks/" + std::to_string(id), token);
        if (r.status != 200) throw std::runtime_error("task: " + r.body);
        auto status = str(r.json.as_object(), "status");
        if (status != "pending" && status != "running") return r.json.as_object();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("training did not finish");
}

} // namespace

TEST(Intents, TemplatesTrainEvaluateAndRecognise) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");

    // With no samples: nothing recognised, training fails with a reason.
    auto r = http.post("/api/intents/recognize", json::object{{"text", "快递到哪了"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(str(r.json.as_object(), "backend"), "keyword");
    EXPECT_EQ(str(r.json.as_object(), "label"), "未识别");

    // The first import of 电商零售 adds 40 samples. The second adds none, and the template list marks
    // it imported while the next template is not.
    r = http.post("/api/intents/templates/apply", json::object{{"industry", "电商零售"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("samples_added").as_int64(), 40);
    r = http.post("/api/intents/templates/apply", json::object{{"industry", "电商零售"}}, admin);
    EXPECT_EQ(r.json.at("samples_added").as_int64(), 0) << "importing twice adds nothing";
    auto templates = http.get("/api/intents/templates", admin).json.at("items").as_array();
    EXPECT_TRUE(templates[0].at("imported").as_bool());
    EXPECT_FALSE(templates[1].at("imported").as_bool());
    // The 本地生活 template adds 30 more: training later counts 70 samples, 40 plus 30.
    ASSERT_EQ(http.post("/api/intents/templates/apply", json::object{{"industry", "本地生活"}}, admin).status, 200);

    // Without a model the sample dictionary answers.
    r = http.post("/api/intents/recognize", json::object{{"text", "我的快递到哪了呀"}}, admin);
    EXPECT_EQ(str(r.json.as_object(), "label"), "查询物流");
    EXPECT_EQ(str(r.json.as_object(), "backend"), "keyword");

    // The bert_crf backend is refused with 400 and a message naming BERT+CRF.
    r = http.post("/api/intents/train", json::object{{"backend", "bert_crf"}, {"epochs", 5}}, admin);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("BERT+CRF"), std::string::npos);

    // Training runs in the background. The call returns at once with a task id to poll.
    r = http.post("/api/intents/train", json::object{{"backend", "sklearn"}, {"epochs", 5}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto taskId = r.json.at("task_id").as_int64();
    auto second = http.post("/api/intents/train", json::object{{"backend", "sklearn"}}, admin);
    auto task = waitForTask(http, admin, taskId);
    // The second call came while the first was pending or running, unless the first had already ended.
    EXPECT_TRUE(second.status == 409 || second.status == 200) << second.body;
    if (second.status == 200) waitForTask(http, admin, second.json.at("task_id").as_int64());
    ASSERT_EQ(str(task, "status"), "done") << str(task, "error");
    // The task payload is a JSON string whose result holds the sample count, the accuracy and a
    // per-label report.
    auto result = json::parse(str(task, "payload")).at("result").as_object();
    EXPECT_EQ(result.at("sample_count").as_int64(), 70);
    EXPECT_GE(result.at("accuracy").as_double(), 0.5);
    EXPECT_TRUE(result.at("report").as_object().contains("预约到店"));

    auto evaluation = http.get("/api/intents/evaluate", admin);
    ASSERT_EQ(evaluation.status, 200);
    EXPECT_EQ(str(evaluation.json.as_object(), "backend"), "sklearn");

    // After training, recognition uses the sklearn model and reports a confidence.
    r = http.post("/api/intents/recognize", json::object{{"text", "包裹怎么还没送到"}}, admin);
    EXPECT_EQ(str(r.json.as_object(), "label"), "查询物流");
    EXPECT_EQ(str(r.json.as_object(), "backend"), "sklearn");
    EXPECT_GT(r.json.at("confidence").as_double(), 0.2);

    // Tenant walls.
    const auto admin2 = server.login("admin2");
    // The second tenant cannot see the task and has no categories. It still gets the keyword
    // backend, so the first tenant's model does not answer for it.
    EXPECT_EQ(http.get("/api/tasks/" + std::to_string(taskId), admin2).status, 404);
    EXPECT_TRUE(http.get("/api/intents/categories", admin2).json.at("items").as_array().empty());
    r = http.post("/api/intents/recognize", json::object{{"text", "包裹怎么还没送到"}}, admin2);
    EXPECT_EQ(str(r.json.as_object(), "backend"), "keyword");
    auto cats = http.get("/api/intents/categories", admin).json.at("items").as_array();
    // The first tenant's category id is used to show that the second tenant can neither delete it
    // nor add samples to it; both get 404.
    const auto catId = cats[0].at("id").as_int64();
    EXPECT_EQ(http.del("/api/intents/categories/" + std::to_string(catId), admin2).status, 404);
    EXPECT_EQ(http.post("/api/intents/samples", json::object{{"intent_id", catId}, {"text", "x"}}, admin2).status, 404);
}

TEST(Intents, CategoriesRenameDeleteAndSamples) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // The name is stored trimmed, so the same name without spaces is a duplicate and gets 409.
    auto r = http.post("/api/intents/categories", json::object{{"name", " 咨询价格 "}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = r.json.at("id").as_int64();
    EXPECT_EQ(http.post("/api/intents/categories", json::object{{"name", "咨询价格"}}, admin).status, 409);
    ASSERT_EQ(http.post("/api/intents/samples", json::object{{"intent_id", id}, {"text", "多少钱"}}, admin).status, 200);
    EXPECT_EQ(http.put("/api/intents/categories/" + std::to_string(id), json::object{{"name", "价格"}}, admin).status, 200);
    auto cats = http.get("/api/intents/categories", admin).json.at("items").as_array();
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_EQ(str(cats[0].as_object(), "name"), "价格");
    EXPECT_EQ(cats[0].at("sample_count").as_int64(), 1);
    ASSERT_EQ(http.del("/api/intents/categories/" + std::to_string(id), admin).status, 200);
    // Deleting a category also deletes its samples.
    EXPECT_EQ(*server.db()->scalarInt("SELECT COUNT(*) FROM intent_samples"), 0) << "its samples go with it";
}

TEST(Intents, ATaskCutShortByAStopIsFailedAtTheNextStart) {
    TestServer first;
    // A task is left marked running in the first server's database, as if a stop cut it short.
    first.db()->exec("INSERT INTO training_tasks (tenant_id, kind, status, created_at, updated_at) VALUES "
                     "(1, 'intent_train', 'running', '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
    // The second server opens the same database without the demo seed. On start it marks the
    // running task failed and records an error text.
    TestServer second({.seedDemo = false, .sharedDatabase = first.databaseLocation()});
    auto st = second.db()->prepare("SELECT status, error FROM training_tasks");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "failed");
    EXPECT_FALSE(st.text(1).empty());
}

} // namespace qvo::test
