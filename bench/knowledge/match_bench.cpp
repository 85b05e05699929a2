// Retrieval stage timings: a tenant with 10,000 knowledge entries (the built-in templates and the
// demo knowledge, each entry repeated under many product names so that every question is distinct),
// questions from the labelled evaluation set asked with a product name. Measures building the index,
// one match in memory, and one match through the store (version check, match, hit count) on SQLite.
//
//   match_bench [entries=10000] [questions=20000]
#include "knowledge/builtin_templates.h"
#include "knowledge/demo_knowledge.h"
#include "knowledge/entries.h"
#include "knowledge/retrieval.h"
#include "store/database.h"
#include "store/migrations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace qvo;
using Clock = std::chrono::steady_clock;

namespace {

// Both makeEntries and makeQuestions index this table modulo its size, so the questions carry the
// same product prefixes that the entries are built with.
const char *kProducts[] = {"连衣裙", "运动鞋", "蓝牙耳机", "保温杯", "羽绒服", "电饭煲", "机械键盘", "行李箱",
                           "面膜",   "台灯",   "咖啡机",   "洗衣液", "手表",   "背包",   "吹风机",   "牙刷"};

// Cycles through a base list made of the demo knowledge followed by every built-in template's
// entries. Each full pass over that list gets a new product name, so entry i and entry i +
// base.size() differ only in their prefix.
std::vector<knowledge::SourceEntry> makeEntries(std::size_t count) {
    std::vector<const knowledge::TemplateEntry *> base;
    for (const auto &e : knowledge::demoKnowledge())
        base.push_back(&e);
    for (const auto &t : knowledge::builtinTemplates())
        for (const auto &e : t.entries)
            base.push_back(&e);
    std::vector<knowledge::SourceEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto &b = *base[i % base.size()];
        // The pass number is appended so names stay distinct after the 16 names wrap. For example,
        // with a base of 100 entries, entry 1700 is in pass 17 and gets kProducts[1] followed by
        // "17".
        const std::string product = std::string(kProducts[(i / base.size()) % std::size(kProducts)]) +
                                    std::to_string(i / base.size());
        std::string question;
        std::string_view q = b.question;
        std::size_t start = 0;
        // Each newline-separated variant of the question gets the prefix. The condition is start
        // <= size, so an empty question or an empty segment after a trailing newline still yields
        // one prefixed line. Setting start to size + 1 ends the loop.
        while (start <= q.size()) {
            auto end = q.find('\n', start);
            if (end == std::string_view::npos)
                end = q.size();
            if (!question.empty())
                question += '\n';
            question += product + std::string(q.substr(start, end - start));
            start = end + 1;
        }
        // Ids run from 1 in generation order, and category and answer are copied from the base
        // entry unchanged.
        out.push_back(
            {static_cast<std::int64_t>(i + 1), 0, std::string(b.category), question, std::string(b.answer)});
    }
    return out;
}

// Each question joins a product name, a number below 97 and one of eight asks, each cycled by i.
// The whole triple therefore repeats only every 1552 questions (16 × 97, which 8 divides).
std::vector<std::string> makeQuestions(std::size_t count) {
    const char *asks[] = {"买的东西不喜欢可以退吗", "下单之后几天能收到", "能开专票吗",
                          "押金什么时候退",         "试听要钱吗",         "怎么导出聊天记录",
                          "wifi密码多少",           "今天天气怎么样"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(std::string(kProducts[i % std::size(kProducts)]) + std::to_string(i % 97) +
                      asks[i % std::size(asks)]);
    return out;
}

struct Figures {
    double p50, p99, max;
};

// Takes the samples by value because it sorts them. With 20000 samples, p50 is element 10000 and
// p99 is element 19800 (20000 × 99 / 100).
Figures percentiles(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

} // namespace

int main(int argc, char **argv) {
    // An argument that strtoul cannot parse becomes 0.
    const std::size_t entryCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const std::size_t questionCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    const auto entries = makeEntries(entryCount);
    const auto questions = makeQuestions(questionCount);

    auto t0 = Clock::now();
    // Only construction is timed here, before any matching runs.
    knowledge::KnowledgeIndex index(entries);
    const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    std::vector<double> memory;
    std::size_t answered = 0;
    for (const auto &q : questions) {
        auto s = Clock::now();
        auto m = index.best(q, {});
        memory.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
        // Counts only the questions for which best returned a value. The counter is printed so a
        // reader can see how many questions found an answer.
        answered += m.has_value();
    }
    const auto mem = percentiles(memory);

    // Through the store: the same entries in a SQLite file.
    const auto dir =
        std::filesystem::temp_directory_path() / ("qvo-match-bench-" + std::to_string(::getpid()));
    // The directory name carries the process id, so concurrent runs use separate files. Everything
    // under it is removed after the timing.
    std::filesystem::create_directories(dir);
    std::vector<double> stored;
    double firstMs = 0;
    {
        // This scope ends before remove_all, so the connection and database are destroyed before
        // their files are deleted.
        store::Database db((dir / "bench.db").string());
        auto conn = db.acquire();
        store::applyMigrations(*conn, store::embeddedMigrations());
        // All inserts and the version bump for tenant 1 run in one transaction, so the version
        // changes only once the entries are all present.
        conn->transaction([&] {
            for (const auto &e : entries)
                conn->exec("INSERT INTO knowledge_entries (tenant_id, category, question, answer, "
                           "created_at, updated_at) "
                           "VALUES (1, ?, ?, ?, '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                           e.category, e.question, e.answer);
            knowledge::bumpKnowledgeVersion(*conn, 1);
        });
        // The first store call is timed on its own because, as the output says, it builds the
        // index. The loop afterwards times every question again, including questions[0].
        auto s = Clock::now();
        knowledge::answerFromKnowledge(*conn, 1, questions[0], {});
        firstMs = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
        for (const auto &q : questions) {
            auto s2 = Clock::now();
            knowledge::answerFromKnowledge(*conn, 1, q, {});
            stored.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s2).count());
        }
    }
    std::filesystem::remove_all(dir);
    const auto st = percentiles(stored);

    std::printf("entries %zu, questions %zu, answered %zu\n", entryCount, questionCount, answered);
    std::printf("index build: %.1f ms; first match through the store (builds the index): %.1f ms\n", buildMs,
                firstMs);
    std::printf("match in memory:     p50 %.0f us, p99 %.0f us, max %.0f us\n", mem.p50, mem.p99, mem.max);
    std::printf("match via the store: p50 %.0f us, p99 %.0f us, max %.0f us\n", st.p50, st.p99, st.max);
    return 0;
}
