// The BI report calls: the figures of a date range, questions in plain words, the CSV export and the
// report subscription. Every call reads the caller's own tenant.
#include "analytics/bi.h"
#include "analytics/figures.h"
#include "analytics/report_push.h"
#include "analytics/routes.h"
#include "http/error.h"
#include "http/request_context.h"
#include "http/response.h"
#include "providers/language_model.h"
#include "services.h"
#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

namespace qvo::analytics {
using namespace qvo::http;
namespace bj = boost::json;

namespace {

// The limit counts characters as measured by utf8Length, not bytes.
constexpr std::size_t kMaxQuestionChars = 200;
// The page waits 35 s for an answer; the model gets what is left after the figures are counted.
constexpr long long kModelBudgetMs = 30'000;

// A missing parameter reads as the empty string after trimming.
std::string param(const RequestContext& ctx, const char* name) { return util::trim(ctx.queryParam(name).value_or("")); }

DayRange requestRange(RequestContext& ctx) {
    const std::string start = param(ctx, "start"), end = param(ctx, "end");
    // "The last N days" ends today in the tenant's time zone, whatever date the browser's clock shows.
    int lastDays = 30;
    // days applies only when neither start nor end is given; with either date it is ignored and
    // reportRange picks the range by its own rules. The whole string must parse, so "7d" is
    // rejected, and so are 0 and any value above kMaxReportDays.
    if (const auto days = param(ctx, "days"); !days.empty() && start.empty() && end.empty()) {
        const auto [rest, ec] = std::from_chars(days.data(), days.data() + days.size(), lastDays);
        if (ec != std::errc() || rest != days.data() + days.size() || lastDays < 1 || lastDays > kMaxReportDays)
            badRequest("days 应为 1–" + std::to_string(kMaxReportDays) + " 的整数");
    }
    // Uses the tenant's offset and the server's current time, so today means the tenant's today.
    return reportRange(start, end, tenantOffsetMinutes(ctx.db(), ctx.tenantId()), std::time(nullptr), lastDays);
}

Response bi(RequestContext& ctx) { return json(biReport(ctx.db(), ctx.tenantId(), requestRange(ctx))); }

Response exportCsv(RequestContext& ctx) {
    auto range = requestRange(ctx);
    auto report = biReport(ctx.db(), ctx.tenantId(), range);
    // The file name carries the first and last day of the range.
    return raw(biCsv(report), "text/csv; charset=utf-8", "BI报表_" + range.start + "_" + range.end + ".csv");
}

// Counts code points by counting every byte that is not a UTF-8 continuation byte (10xxxxxx): a
// two-character Chinese string of 6 bytes counts 2.
std::size_t utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The figures the model is given: the report without the long per-hour matrix, plus the last seven
// days against the week before and yesterday.
bj::object modelFacts(const bj::object& report, const bj::object& lastWeek, const bj::object& yesterday) {
    // The copy is trimmed here. The loop below still reads the matrix from report, because the
    // copy no longer holds it.
    bj::object facts = report;
    facts.erase("heatmap");
    // Hour totals are enough to name peaks.
    bj::array hours(24, bj::value(0));
    for (const auto& row : report.at("heatmap").as_object().at("matrix").as_array())
        for (std::size_t h = 0; h < 24 && h < row.as_array().size(); ++h)
            hours[h] = hours[h].to_number<std::int64_t>() + row.as_array()[h].to_number<std::int64_t>();
    facts["sessions_by_hour"] = std::move(hours);
    facts["last_7_days"] = bj::object{{"range", lastWeek.at("range")},
                                        {"summary", lastWeek.at("summary")},
                                        {"compare", lastWeek.at("compare")}};
    facts["yesterday"] = bj::object{{"range", yesterday.at("range")}, {"summary", yesterday.at("summary")}};
    return facts;
}

Response ask(RequestContext& ctx) {
    // The clock starts before the three reports are counted, so the time they take comes off the
    // model's budget.
    const auto started = std::chrono::steady_clock::now();
    auto question = util::trim(ctx.requireString("question"));
    if (utf8Length(question) > kMaxQuestionChars)
        badRequest("问题最多 200 个字");
    auto& db = ctx.db();
    const auto tenant = ctx.tenantId();
    const auto offset = tenantOffsetMinutes(db, tenant);
    const auto now = std::time(nullptr);
    auto range = reportRange("", "", offset, now);
    auto report = biReport(db, tenant, range);
    // Both ranges follow from the default range, which ends today. Starting days-7 days after its
    // start gives the last seven days including today, and days-2 gives the day before the last
    // one, which is yesterday. With days = 30 the week starts 23 days after the range's start.
    auto lastWeek = biReport(db, tenant, rangeOf(range.startLocal + static_cast<std::time_t>(range.days - 7) * 86400, 7, offset));
    auto yesterday = biReport(db, tenant, rangeOf(range.startLocal + static_cast<std::time_t>(range.days - 2) * 86400, 1, offset));

    if (auto endpoint = providers::modelEndpointFor(db, ctx.services, tenant)) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The budget is the smallest of the configured model timeout, the 30 s cap and what is
        // left of that cap: 4 200 ms spent with a 60 000 ms setting gives 25 800 ms.
        auto budget = std::min<long long>({ctx.services.config.llmTimeoutMs, kModelBudgetMs, kModelBudgetMs - spent.count()});
        // With one second or less left, the model is skipped and the rule answer is used.
        if (budget > 1000) {
            std::vector<providers::ChatMessage> prompt{
                {"system",
                 "你是客服运营数据分析助手。只依据用户消息中给出的 JSON 指标回答问题，不要编造数据；"
                 "指标里没有的内容就直说无法从现有数据得出。用简洁的中文回答，给出具体数字。"},
                {"user", "指标（" + range.start + " ~ " + range.end + "，时区内的自然日）：\n" +
                             bj::serialize(modelFacts(report, lastWeek, yesterday)) + "\n\n问题：" + question}};
            providers::OpenAiCompatibleModel model(ctx.services.outbound, *endpoint);
            auto reply = model.complete(prompt, std::chrono::milliseconds(budget));
            // A failed call or a blank reply falls through to the rule-based answer instead of
            // returning an error.
            if (reply.ok && !util::trim(reply.text).empty())
                return json(bj::object{{"answer", util::trim(reply.text)}, {"source", "llm"}});
        }
    }
    // This is also the answer when the tenant has no model endpoint.
    return json(bj::object{{"answer", ruleAnswer(question, report, lastWeek, yesterday)}, {"source", "rules"}});
}

Response getSettings(RequestContext& ctx) {
    return json(reportSettingsJson(loadReportSettings(ctx.db(), ctx.tenantId())));
}

Response putSettings(RequestContext& ctx) {
    // The reply echoes the parsed settings rather than reading them back from the database.
    auto settings = parseReportSettings(ctx.bodyObject());
    saveReportSettings(ctx.db(), ctx.tenantId(), settings);
    return json(reportSettingsJson(settings));
}

// Sends the summary of the subscription's latest period at once (to check the set-up); logged, but it
// does not count as the period's timed send.
Response sendNow(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto tenant = ctx.tenantId();
    auto settings = loadReportSettings(db, tenant);
    auto offset = tenantOffsetMinutes(db, tenant);
    // The period is chosen on the tenant's local clock by adding the offset in seconds; an offset
    // of 480 minutes adds 28 800 s.
    auto period = reportPeriod(settings.frequency, std::time(nullptr) + static_cast<std::time_t>(offset) * 60);
    auto outcome = sendReport(ctx.services, db, tenant, settings, period, "manual:" + util::nowUtc(), offset);
    return json(bj::object{{"result", outcome.result}, {"status", outcome.status}});
}

} // namespace

void registerBiRoutes(Registry& registry) {
    // Every route below is open only to the admin and superadmin roles, and the handlers read
    // ctx.tenantId(), so each call sees only the caller's own tenant.
    auto admins = Access::roles({"admin", "superadmin"});
    registry.addRoutes({
        {Verb::get, "/api/analytics/bi", admins, bi, "BI report figures of a date range"},
        {Verb::post, "/api/analytics/bi/ask", admins, ask, "a question about the figures in plain words"},
        {Verb::get, "/api/analytics/export", admins, exportCsv, "BI report as CSV"},
        {Verb::get, "/api/analytics/bi/report-settings", admins, getSettings, "report subscription settings"},
        {Verb::put, "/api/analytics/bi/report-settings", admins, putSettings, "report subscription: save"},
        {Verb::post, "/api/analytics/bi/report/send", admins, sendNow, "report subscription: send now"},
    });
}

} // namespace qvo::analytics
