/*
 * Groups a tenant's pending knowledge misses from the last seven days by shared features and turns
 * each group that recurs into a pending suggestion. generateSuggestions reads the misses in id
 * order and puts each into the group it matches best. It then writes one suggestion per group of
 * two or more, all in one transaction, and refreshes a pending suggestion that already exists for
 * the same question. runDailySuggestions picks the tenants that have pending misses and runs the
 * analysis for those whose local hour is 3. scheduleDailySuggestions checks this every hour.
 */
#include "knowledge/suggestions.h"

#include "analytics/figures.h"

#include "jobs/job_runner.h"
#include "knowledge/match_text.h"
#include "services.h"
#include "store/database.h"
#include "util/time.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace qvo::knowledge {

namespace {

constexpr double kSameQuestion = 0.5; // share of features two questions must have in common

// Shared features divided by distinct features, found in one merge walk; both vectors must be
// sorted ascending without repeats, or shared features can be missed. Example: {1,2,3} and {2,3,4}
// share 2 of 4 distinct features, giving 0.5. Two empty vectors give 0 instead of a division by
// zero.
double similarity(const std::vector<Feature> &a, const std::vector<Feature> &b) {
    std::size_t common = 0, i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) {
            ++common, ++i, ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    const auto all = a.size() + b.size() - common;
    return all ? static_cast<double>(common) / static_cast<double>(all) : 0;
}

// One cluster of similar misses. Its features come from the question that opened it and are never
// updated; the maps count exact question texts and non-empty answers, and size counts every miss
// placed in it.
struct Group {
    std::vector<Feature> features;
    std::map<std::string, int> questions;
    std::map<std::string, int> agentAnswers;
    std::map<std::string, int> modelAnswers;
    int size = 0;
};

// Only a strictly larger count replaces the current best, so a tie goes to the text that comes
// first in key order; an empty map yields an empty string.
std::string mostFrequent(const std::map<std::string, int> &counts) {
    std::string best;
    int n = 0;
    for (const auto &[text, c] : counts)
        if (c > n)
            best = text, n = c;
    return best;
}

// timegm reads the parsed fields as UTC, so no local zone shifts the result before whole days of
// 86400 seconds are subtracted.
std::string utcMinusDays(const std::string &nowUtc, int days) {
    std::tm tm{};
    std::sscanf(nowUtc.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                &tm.tm_min, &tm.tm_sec);
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return util::formatUtc(timegm(&tm) - days * 86400);
}

} // namespace

int generateSuggestions(store::Connection &db, std::int64_t tenantId, const std::string &nowUtc) {
    // The bound is compared as text with created_at, so both must share one format to order
    // correctly.
    const std::string since = utcMinusDays(nowUtc, 7);
    return db.transaction([&] {
        std::vector<Group> groups;
        auto st =
            db.prepare("SELECT question, agent_answer, llm_answer FROM knowledge_misses WHERE tenant_id = ? "
                       "AND status = 'pending' AND created_at >= ? AND created_at <= ? ORDER BY id");
        st.bindAll(tenantId, since, nowUtc);
        while (st.step()) {
            const std::string question = st.text(0);
            auto features = matchFeatures(matchTokens(question));
            if (features.empty())
                continue;
            Group *home = nullptr;
            // Starting at the threshold admits only groups with similarity of at least one half;
            // because of >=, a later group wins a tie.
            double best = kSameQuestion;
            for (auto &g : groups) {
                const double s = similarity(features, g.features);
                if (s >= best)
                    best = s, home = &g;
            }
            if (!home) {
                groups.push_back({features, {}, {}, {}, 0});
                // The pointer is used only before the next push_back, so growth of groups cannot
                // leave it dangling.
                home = &groups.back();
            }
            ++home->size;
            ++home->questions[question];
            if (!st.text(1).empty())
                ++home->agentAnswers[st.text(1)];
            if (!st.text(2).empty())
                ++home->modelAnswers[st.text(2)];
        }
        int created = 0;
        for (const auto &g : groups) {
            // A question seen once produces no suggestion.
            if (g.size < 2)
                continue;
            const std::string question = mostFrequent(g.questions);
            // Agent answers take precedence; model answers are used only when no miss in the group
            // has one, and an empty result switches the advice to asking for a standard answer.
            std::string answer = mostFrequent(g.agentAnswers);
            if (answer.empty())
                answer = mostFrequent(g.modelAnswers);
            const std::string advice =
                "近 7 天有 " + std::to_string(g.size) + " 次同类提问未命中知识库，建议" +
                (answer.empty() ? "补充标准答案后写入知识库" : "采用候选答案写入知识库，并补充相近问法");
            // A pending suggestion with the same representative question is refreshed and not
            // counted, so the result counts inserted rows only; the period start is the first ten
            // characters of since.
            if (db.exec(
                    "UPDATE knowledge_suggestions SET frequency = ?, candidate_answer = ?, suggestion = ?, "
                    "period_start = ? WHERE tenant_id = ? AND question = ? AND status = 'pending'",
                    g.size, answer, advice, since.substr(0, 10), tenantId, question) > 0)
                continue;
            db.exec("INSERT INTO knowledge_suggestions (tenant_id, question, frequency, period_start, "
                    "candidate_answer, "
                    "suggestion, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    tenantId, question, g.size, since.substr(0, 10), answer, advice, nowUtc);
            ++created;
        }
        return created;
    });
}

// Shifts now by the tenant's offset in minutes, floors to the hour and subtracts local midnight.
// Example: offset 480 and 19:30 UTC give 03:30 local, floored to 03:00, so hour 3 matches.
bool isTenantsHour(store::Connection &db, std::int64_t tenantId, jobs::TimePoint now, int hour) {
    const auto offset = std::chrono::minutes(analytics::tenantOffsetMinutes(db, tenantId));
    const auto local = std::chrono::floor<std::chrono::hours>(now + offset);
    const auto sinceMidnight = local - std::chrono::floor<std::chrono::days>(local);
    return std::chrono::duration_cast<std::chrono::hours>(sinceMidnight).count() == hour;
}

void runDailySuggestions(store::Connection &db, jobs::TimePoint now) {
    const std::string nowText = util::formatUtc(std::chrono::system_clock::to_time_t(now));
    std::vector<std::int64_t> tenants;
    {
        // The enclosing block finishes this statement before the per-tenant transactions use the
        // same connection; tenants with no pending miss are never analysed.
        auto st = db.prepare("SELECT DISTINCT tenant_id FROM knowledge_misses WHERE status = 'pending'");
        while (st.step())
            tenants.push_back(st.int64(0));
    }
    for (auto tenant : tenants) {
        if (isTenantsHour(db, tenant, now, 3))
            generateSuggestions(db, tenant, nowText);
    }
}

void scheduleDailySuggestions(Services &services) {
    // Hourly on the hour; each tenant's run happens in the hour that is 03:00 in its own time zone.
    services.jobs.add("knowledge-suggestions", jobs::Schedule::cron("0 * * * *"),
                      [&services](jobs::TimePoint now) {
                          // Each hourly run holds its own connection; the lambda keeps a reference
                          // to services, which therefore has to outlive the job.
                          auto db = services.db.acquire();
                          runDailySuggestions(*db, now);
                      });
}

} // namespace qvo::knowledge
