/*
 * Builds the BI report of one tenant over a range of local days, and its CSV export. reportRange
 * turns the requested dates and the client's UTC offset into a DayRange that holds both local-day
 * bounds and half-open UTC bounds. biReport runs every query over those bounds inside
 * db.readSnapshot and assembles the summary, a comparison with the equally long period before, the
 * daily series, a weekday-by-hour heat map, ranked distributions, agent reply times and a
 * seven-day forecast. A row's local day index is always (UTC time + offset − startLocal) / 86400.
 * biCsv flattens parts of that JSON object into CSV sections.
 */
#include "analytics/bi.h"

#include "analytics/figures.h"
#include "analytics/labels.h"
#include "analytics/log_queries.h"
#include "http/error.h"
#include "util/csv.h"
#include "util/time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

namespace qvo::analytics {
namespace json = boost::json;

namespace {

// Seconds per day. All local-day arithmetic assumes fixed 86400-second days and one offset for the
// whole range.
constexpr std::time_t kDay = 86400;
// Days of history the forecast looks back on from the end of the range.
constexpr int kForecastHistoryDays = 56;
// Both the number of days forecast and the number of recent days held back to measure the forecast
// error.
constexpr int kForecastHorizon = 7;

// Stored timestamps are UTC text. They are parsed to seconds since the epoch.
std::time_t parseStored(std::string_view text) { return util::parseUtc(text); }

// Local seconds are formatted as if they were UTC, which yields the local calendar date. The first
// ten characters are the date part.
std::string localDate(std::time_t localSeconds) { return util::formatUtc(localSeconds).substr(0, 10); }

// 0 = Monday … 6 = Sunday (1970-01-01 was a Thursday).
int weekdayOf(std::time_t localSeconds) {
    // Floor division, so negative times fall on the earlier day: −1 s gives (−1 − 86400 + 1) /
    // 86400 = −1, a Wednesday. Day 0 gives (0 + 3) % 7 = 3, Thursday.
    auto days = localSeconds >= 0 ? localSeconds / kDay : (localSeconds - kDay + 1) / kDay;
    return static_cast<int>(((days + 3) % 7 + 7) % 7);
}

// std::round rounds halves away from zero, so round1(2.25) gives 2.3.
double round1(double v) { return std::round(v * 10.0) / 10.0; }
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Returns 0 when there is nothing to divide by. For example, 1 of 3 gives 33.3.
double percent(std::int64_t part, std::int64_t whole) {
    return whole <= 0 ? 0.0 : round1(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

// The key figures of one range, counted in SQL (used for the range and for the previous period alike).
struct Totals {
    // sessions counts every conversation created in the range. aiClosed is closed without a
    // transfer. ratingSum and rated cover only non-null ratings.
    std::int64_t sessions = 0, closed = 0, aiClosed = 0, transferred = 0, ratingSum = 0, rated = 0;
    std::int64_t messages = 0, misses = 0, tickets = 0, flowRuns = 0, agentActive = 0;

    // The AI rate is measured over closed conversations, not over all sessions.
    double aiRate() const { return percent(aiClosed, closed); }
    double transferRate() const { return percent(transferred, sessions); }
    double avgRating() const { return rated > 0 ? round2(static_cast<double>(ratingSum) / rated) : 0.0; }
    double ratingRate() const { return percent(rated, sessions); }
};

// One query counts the conversation figures, then five more use the same [fromUtc, toUtc) bounds.
// These bounds compare stored text, so they rely on every table storing times in one sortable
// format.
Totals totalsOf(store::Connection& db, std::int64_t tenantId, const DayRange& r) {
    Totals t;
    auto c = db.prepare("SELECT COUNT(*), SUM(CASE WHEN status = 'closed' THEN 1 ELSE 0 END),"
                        " SUM(CASE WHEN status = 'closed' AND transferred = 0 THEN 1 ELSE 0 END),"
                        " SUM(CASE WHEN transferred <> 0 THEN 1 ELSE 0 END), COALESCE(SUM(rating), 0), COUNT(rating)"
                        " FROM conversations WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
    c.bindAll(tenantId, r.fromUtc, r.toUtc);
    if (c.step()) {
        t.sessions = c.int64(0);
        // SUM over no rows is NULL in SQL, hence the fallbacks. COUNT and the COALESCE'd sum are
        // never NULL, so they are read directly.
        t.closed = c.optInt64(1).value_or(0);
        t.aiClosed = c.optInt64(2).value_or(0);
        t.transferred = c.optInt64(3).value_or(0);
        t.ratingSum = c.int64(4);
        t.rated = c.int64(5);
    }
    auto count = [&](std::string_view sql) {
        return db.scalarInt(sql, tenantId, r.fromUtc, r.toUtc).value_or(0);
    };
    t.messages = count("SELECT COUNT(*) FROM messages WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
    t.misses = count("SELECT COUNT(*) FROM knowledge_misses WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
    t.tickets = count("SELECT COUNT(*) FROM tickets WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
    t.flowRuns = count("SELECT COUNT(*) FROM flow_runs WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
    // Counts distinct agents who sent at least one message in the range.
    t.agentActive = count("SELECT COUNT(DISTINCT agent_id) FROM messages WHERE tenant_id = ? AND created_at >= ?"
                          " AND created_at < ? AND sender = 'agent' AND agent_id IS NOT NULL");
    return t;
}

json::object summaryJson(const Totals& t) {
    return json::object{{"total_sessions", t.sessions}, {"total_messages", t.messages},
                        {"ai_rate", t.aiRate()},        {"transfer_rate", t.transferRate()},
                        {"avg_rating", t.avgRating()},  {"rating_rate", t.ratingRate()},
                        {"rated_count", t.rated},       {"miss_count", t.misses},
                        {"ticket_count", t.tickets},    {"flow_runs", t.flowRuns},
                        {"agent_active", t.agentActive}};
}

// One comparison item. `base` and `prevBase` are what the figure is counted over (the figure itself for
// counts; the conversations, closed or rated ones for rates): a figure with nothing to count in one
// period is new or gone rather than a change from or to zero.
json::object compareItem(const char* key, double cur, double prev, std::int64_t base, std::int64_t prevBase, bool points) {
    json::object item{{"key", key}};
    // When both bases are zero, the code falls through to a delta of 0. Rates give a
    // percentage-point difference flagged pp. Other figures also get a relative change, unless the
    // previous value is 0. Example: 120 sessions against 100 gives delta 20 and delta_pct 20.0. An
    // AI rate of 60.0 against 55.5 gives delta 4.5 with pp.
    if (prevBase == 0 && base > 0) {
        item["first"] = true;
    } else if (base == 0 && prevBase > 0) {
        item["gone"] = true;
    } else {
        double delta = points ? round1(cur - prev) : round2(cur - prev);
        item["delta"] = delta;
        if (points)
            item["pp"] = true;
        else if (prev != 0)
            item["delta_pct"] = round1((cur - prev) * 100.0 / std::fabs(prev));
    }
    return item;
}

// For counts the figure is its own base, so 5 against 0 is "first". The AI rate is based on closed
// conversations, the average rating on rated ones, and the transfer and rating rates on sessions.
json::array compareItems(const Totals& c, const Totals& p) {
    auto count = [](const char* key, std::int64_t cur, std::int64_t prev) {
        return compareItem(key, static_cast<double>(cur), static_cast<double>(prev), cur, prev, false);
    };
    return json::array{
        count("total_sessions", c.sessions, p.sessions),
        count("total_messages", c.messages, p.messages),
        compareItem("ai_rate", c.aiRate(), p.aiRate(), c.closed, p.closed, true),
        compareItem("transfer_rate", c.transferRate(), p.transferRate(), c.sessions, p.sessions, true),
        compareItem("avg_rating", c.avgRating(), p.avgRating(), c.rated, p.rated, false),
        compareItem("rating_rate", c.ratingRate(), p.ratingRate(), c.sessions, p.sessions, true),
        count("miss_count", c.misses, p.misses),
        count("ticket_count", c.tickets, p.tickets),
        count("flow_runs", c.flowRuns, p.flowRuns),
        count("agent_active", c.agentActive, p.agentActive),
    };
}

// Sessions per local day of a range.
std::vector<double> sessionsPerDay(store::Connection& db, std::int64_t tenantId, const DayRange& r) {
    // Returns doubles because the series feeds the forecast fit. Rows that map outside the range's
    // days are dropped.
    std::vector<double> days(static_cast<std::size_t>(r.days), 0.0);
    auto st = db.prepare("SELECT created_at FROM conversations WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
    st.bindAll(tenantId, r.fromUtc, r.toUtc);
    const std::time_t offset = static_cast<std::time_t>(r.offsetMinutes) * 60;
    while (st.step()) {
        auto index = (parseStored(st.textView(0)) + offset - r.startLocal) / kDay;
        if (index >= 0 && index < r.days)
            days[static_cast<std::size_t>(index)] += 1;
    }
    return days;
}

json::array namedList(const std::vector<std::pair<std::string, std::int64_t>>& entries) {
    json::array out;
    for (const auto& [name, value] : entries)
        out.push_back(json::object{{"name", name}, {"value", value}});
    return out;
}

// Counts by key, largest first (ties in key order), with the keys turned into labels.
std::vector<std::pair<std::string, std::int64_t>> ranked(const std::map<std::string, std::int64_t>& counts,
                                                         std::string (*label)(const std::string&) = nullptr) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& [key, n] : counts)
        out.emplace_back(label ? label(key) : key, n);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// Binds the tenant, then the UTC start, then the end, so every query passed here needs its
// placeholders in that order. += merges rows that share a key.
std::map<std::string, std::int64_t> groupCounts(store::Connection& db, std::string_view sql, std::int64_t tenantId,
                                                const DayRange& r) {
    std::map<std::string, std::int64_t> out;
    auto st = db.prepare(sql);
    st.bindAll(tenantId, r.fromUtc, r.toUtc);
    while (st.step())
        out[st.text(0)] += st.int64(1);
    return out;
}

// Reply times are in seconds, one sample per measured reply.
struct AgentRow {
    std::int64_t sessions = 0, transferred = 0, rated = 0, ratingSum = 0;
    std::vector<double> firstReplies, responses;
};

// An empty list gives 0. Callers check for emptiness first to report null instead.
double mean(const std::vector<double>& v) {
    if (v.empty())
        return 0;
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

// Agents' sessions, ratings and reply times over the conversations of the range that an agent owned.
// First reply: from the hand-over (queued, else opened) to the agent's first message. Response: from a
// customer message still waiting to the next agent message.
json::array agentPerformance(store::Connection& db, std::int64_t tenantId, const DayRange& r) {
    std::map<std::int64_t, AgentRow> rows;
    auto owned = db.prepare("SELECT owner_id, transferred, rating FROM conversations WHERE tenant_id = ?"
                            " AND created_at >= ? AND created_at < ? AND owner_id IS NOT NULL");
    owned.bindAll(tenantId, r.fromUtc, r.toUtc);
    while (owned.step()) {
        auto& row = rows[owned.int64(0)];
        ++row.sessions;
        row.transferred += owned.int64(1) != 0 ? 1 : 0;
        if (!owned.isNull(2)) {
            ++row.rated;
            row.ratingSum += owned.int64(2);
        }
    }
    auto msgs = db.prepare(
        "SELECT m.conversation_id, m.sender, m.agent_id, m.created_at, COALESCE(c.queued_at, c.created_at)"
        " FROM conversations c JOIN messages m ON m.conversation_id = c.id AND m.tenant_id = c.tenant_id"
        " WHERE c.tenant_id = ? AND c.created_at >= ? AND c.created_at < ? AND c.owner_id IS NOT NULL"
        " AND m.sender IN ('customer', 'agent') ORDER BY m.conversation_id, m.id");
    msgs.bindAll(tenantId, r.fromUtc, r.toUtc);
    std::string conversation;
    bool replied = false;
    std::time_t waitingSince = 0;
    while (msgs.step()) {
        // The state is reset at each new conversation, so waiting time never carries across
        // conversations.
        if (msgs.textView(0) != conversation) {
            conversation.assign(msgs.textView(0));
            replied = false;
            waitingSince = 0;
        }
        auto at = parseStored(msgs.textView(3));
        if (msgs.textView(1) == "customer") {
            // Only the first of several unanswered customer messages starts the clock.
            if (waitingSince == 0)
                waitingSince = at;
            continue;
        }
        // An agent message with no agent id counts for nothing and doesn't reset the wait. The
        // next attributed agent message is then timed from the original customer message.
        if (msgs.isNull(2))
            continue;
        auto& row = rows[msgs.int64(2)];
        // replied is kept per conversation, so only the conversation's first agent reply is a
        // first-reply sample, whoever sent it.
        if (!replied) {
            replied = true;
            auto handedOver = parseStored(msgs.textView(4));
            // An unparsable hand-over time or a reply stamped before the hand-over gives no
            // sample, so durations are never negative.
            if (handedOver > 0 && at >= handedOver)
                row.firstReplies.push_back(static_cast<double>(at - handedOver));
        }
        if (waitingSince > 0 && at >= waitingSince)
            row.responses.push_back(static_cast<double>(at - waitingSince));
        waitingSince = 0;
    }
    // Agents with no user row in this tenant have no name and are dropped from the output.
    std::map<std::int64_t, std::string> names;
    auto users = db.prepare("SELECT id, CASE WHEN nickname <> '' THEN nickname ELSE username END FROM users WHERE tenant_id = ?");
    users.bindAll(tenantId);
    while (users.step())
        names[users.int64(0)] = users.text(1);
    std::vector<std::pair<std::int64_t, AgentRow>> ordered;
    for (auto& [id, row] : rows)
        if (names.count(id))
            ordered.emplace_back(id, std::move(row));
    // Most sessions first. Equal counts keep ascending agent id, the map's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.sessions > b.second.sessions; });
    json::array out;
    for (const auto& [id, row] : ordered) {
        json::object o{{"agent_id", id},
                       {"name", names[id]},
                       {"sessions", row.sessions},
                       {"transferred", row.transferred},
                       {"rated", row.rated},
                       {"avg_rating", row.rated ? round2(static_cast<double>(row.ratingSum) / row.rated) : 0.0}};
        // Null when there were no samples. Otherwise the mean is rounded to whole seconds.
        o["first_reply_sec"] = row.firstReplies.empty() ? json::value(nullptr) : json::value(std::round(mean(row.firstReplies)));
        o["avg_resp_sec"] = row.responses.empty() ? json::value(nullptr) : json::value(std::round(mean(row.responses)));
        out.push_back(std::move(o));
    }
    return out;
}

// Least squares line through (i, y[i]).
std::pair<double, double> fitLine(const std::vector<double>& y) {
    const double n = static_cast<double>(y.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        double x = static_cast<double>(i);
        sx += x;
        sy += y[i];
        sxx += x * x;
        sxy += x * y[i];
    }
    double den = n * sxx - sx * sx;
    double slope = den != 0 ? (n * sxy - sx * sy) / den : 0.0;
    return {(sy - slope * sx) / n, slope};
}

// weekday is indexed 0 = Monday. After fitting, its seven offsets sum to zero, so the overall
// level stays in the intercept.
struct Model {
    double intercept = 0, slope = 0;
    std::array<double, 7> weekday{};
};

// Trend and weekday pattern, fitted in turns (each on what the other leaves) until they settle.
Model fitModel(const std::vector<double>& y, int firstWeekday) {
    Model m;
    std::vector<double> work(y.size());
    for (int round = 0; round < 8; ++round) {
        for (std::size_t i = 0; i < y.size(); ++i)
            work[i] = y[i] - m.weekday[static_cast<std::size_t>((firstWeekday + static_cast<int>(i)) % 7)];
        std::tie(m.intercept, m.slope) = fitLine(work);
        std::array<double, 7> sum{}, count{};
        for (std::size_t i = 0; i < y.size(); ++i) {
            auto wd = static_cast<std::size_t>((firstWeekday + static_cast<int>(i)) % 7);
            sum[wd] += y[i] - (m.intercept + m.slope * static_cast<double>(i));
            count[wd] += 1;
        }
        double centre = 0;
        for (std::size_t d = 0; d < 7; ++d) {
            m.weekday[d] = count[d] > 0 ? sum[d] / count[d] : 0.0;
            centre += m.weekday[d];
        }
        for (auto& w : m.weekday)
            w -= centre / 7.0;
    }
    return m;
}

// The index may run past the fitted data. The weekday keeps cycling from firstWeekday, so index 7
// has the same weekday as index 0.
double predict(const Model& m, int firstWeekday, std::size_t index) {
    return m.intercept + m.slope * static_cast<double>(index) +
           m.weekday[static_cast<std::size_t>((firstWeekday + static_cast<int>(index)) % 7)];
}

} // namespace

// startLocal is local midnight on the local-as-UTC scale. Subtracting the offset gives the real
// UTC bound: at +480 minutes, local midnight is 16:00 UTC of the day before. end is the last day,
// inclusive. toUtc is the exclusive bound one day later.
DayRange rangeOf(std::time_t startLocal, int days, int offsetMinutes) {
    DayRange r;
    r.startLocal = startLocal;
    r.days = days;
    r.offsetMinutes = offsetMinutes;
    r.start = localDate(startLocal);
    r.end = localDate(startLocal + static_cast<std::time_t>(days - 1) * kDay);
    const std::time_t offset = static_cast<std::time_t>(offsetMinutes) * 60;
    r.fromUtc = util::formatUtc(startLocal - offset);
    r.toUtc = util::formatUtc(startLocal + static_cast<std::time_t>(days) * kDay - offset);
    return r;
}

// The same number of days, ending the day before this range starts. A 7-day range compares with
// the 7 days just before it.
DayRange DayRange::previous() const {
    return rangeOf(startLocal - static_cast<std::time_t>(days) * kDay, days, offsetMinutes);
}

// Both dates give that range. Only a start gives 30 days from it, and only an end gives 30 days up
// to it. Neither gives lastDays days ending today. A lastDays of 0 or less puts first after today
// and is rejected below. A date is parsed as UTC midnight, which on this scale is that date's
// local midnight.
DayRange reportRange(const std::string& start, const std::string& end, int offsetMinutes, std::time_t now,
                     int lastDays) {
    constexpr int kDefaultDays = 30;
    auto localMidnight = [](const std::string& date, const char* what) {
        auto utc = localDateToUtc(date, 0);
        if (!utc)
            http::badRequest(std::string(what) + "格式应为 YYYY-MM-DD");
        return parseStored(*utc);
    };
    const std::time_t localNow = now + static_cast<std::time_t>(offsetMinutes) * 60;
    // Floors the local time to its day, with the double modulo keeping negative times on the
    // earlier day.
    const std::time_t today = localNow - (((localNow % kDay) + kDay) % kDay);
    std::time_t first = 0, last = 0;
    if (!start.empty() && !end.empty()) {
        first = localMidnight(start, "开始日期");
        last = localMidnight(end, "结束日期");
    } else if (!start.empty()) {
        first = localMidnight(start, "开始日期");
        last = first + (kDefaultDays - 1) * kDay;
    } else if (!end.empty()) {
        last = localMidnight(end, "结束日期");
        first = last - (kDefaultDays - 1) * kDay;
    } else {
        last = today;
        first = today - static_cast<std::time_t>(lastDays - 1) * kDay;
    }
    if (last < first)
        http::badRequest("结束日期不能早于开始日期");
    // Both ends count: the same start and end date gives 1 day.
    auto days = (last - first) / kDay + 1;
    if (days > kMaxReportDays)
        http::badRequest("统计区间不能超过 366 天");
    return rangeOf(first, static_cast<int>(days), offsetMinutes);
}

// Returns nothing when there is too little history. The error is the mean absolute error of a
// model fitted without the last seven days, against what those days really were. The forecast
// itself comes from a second fit over the whole history. Predictions below zero are clipped to 0
// in both.
std::optional<Forecast> forecastDaily(const std::vector<double>& history, int firstWeekday, int horizon) {
    if (static_cast<int>(history.size()) < kMinForecastDays)
        return std::nullopt;
    // The error: the same method fitted without the last week, against what that week really was.
    const std::size_t held = kForecastHorizon;
    std::vector<double> fitted(history.begin(), history.end() - static_cast<std::ptrdiff_t>(held));
    auto test = fitModel(fitted, firstWeekday);
    double errors = 0;
    for (std::size_t i = fitted.size(); i < history.size(); ++i)
        errors += std::fabs(std::max(0.0, predict(test, firstWeekday, i)) - history[i]);

    auto model = fitModel(history, firstWeekday);
    Forecast f;
    f.mae = round1(errors / static_cast<double>(held));
    for (int d = 0; d < horizon; ++d)
        f.values.push_back(round1(std::max(0.0, predict(model, firstWeekday, history.size() + static_cast<std::size_t>(d)))));
    double level = std::max(1.0, mean(history));
    // The weekly trend is taken relative to the mean daily level, and the level is at least 1 so
    // near-empty tenants don't blow it up. Example: a slope of 1 a day over a mean of 100 is 7% a
    // week, above the 5% threshold, so it is labelled rising.
    double weekly = model.slope * 7.0 / level;
    f.direction = weekly > 0.05 ? "上升" : weekly < -0.05 ? "下降" : "平稳";
    return f;
}

json::object biReport(store::Connection& db, std::int64_t tenantId, const DayRange& r) {
    // All reads of the report run inside one readSnapshot call.
    return db.readSnapshot([&] {
        const std::time_t offset = static_cast<std::time_t>(r.offsetMinutes) * 60;
        auto current = totalsOf(db, tenantId, r);
        auto prevRange = r.previous();
        auto previous = totalsOf(db, tenantId, prevRange);

        // Conversations: daily series, heat map, sources, bots, ratings.
        struct Day {
            std::int64_t sessions = 0, closed = 0, aiClosed = 0, transferred = 0, messages = 0;
        };
        std::vector<Day> daily(static_cast<std::size_t>(r.days));
        std::array<std::array<std::int64_t, 24>, 7> heat{};
        std::map<std::string, std::int64_t> sources;
        std::map<std::int64_t, std::int64_t> bots;
        std::array<std::int64_t, 6> stars{};
        auto conv = db.prepare("SELECT created_at, status, transferred, rating, source, bot_id FROM conversations"
                               " WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
        conv.bindAll(tenantId, r.fromUtc, r.toUtc);
        while (conv.step()) {
            // A row whose local day index falls outside the range is skipped for every figure
            // below, including the heat map and the sources.
            auto local = parseStored(conv.textView(0)) + offset;
            auto index = (local - r.startLocal) / kDay;
            if (index < 0 || index >= r.days)
                continue;
            auto& d = daily[static_cast<std::size_t>(index)];
            bool closed = conv.textView(1) == "closed";
            bool transferred = conv.int64(2) != 0;
            ++d.sessions;
            // The bools add as 0 or 1.
            d.closed += closed;
            d.aiClosed += closed && !transferred;
            d.transferred += transferred;
            // Rows are weekdays with Monday first, and columns are local hours 0–23.
            ++heat[static_cast<std::size_t>(weekdayOf(local))][static_cast<std::size_t>((local % kDay) / 3600)];
            // Only ratings 1–5 enter the star distribution, while Totals averages every non-null
            // rating.
            if (!conv.isNull(3) && conv.int64(3) >= 1 && conv.int64(3) <= 5)
                ++stars[static_cast<std::size_t>(conv.int64(3))];
            ++sources[conv.text(4)];
            ++bots[conv.int64(5)];
        }

        // Messages: daily counts and roles.
        std::map<std::string, std::int64_t> senders;
        auto msg = db.prepare("SELECT created_at, sender FROM messages WHERE tenant_id = ? AND created_at >= ? AND created_at < ?");
        msg.bindAll(tenantId, r.fromUtc, r.toUtc);
        while (msg.step()) {
            auto index = (parseStored(msg.textView(0)) + offset - r.startLocal) / kDay;
            if (index >= 0 && index < r.days)
                ++daily[static_cast<std::size_t>(index)].messages;
            // Sender roles are counted for every message row, even one whose day index fell
            // outside the range.
            ++senders[msg.text(1)];
        }

        json::array dailyJson;
        for (int i = 0; i < r.days; ++i) {
            const auto& d = daily[static_cast<std::size_t>(i)];
            dailyJson.push_back(json::object{{"date", localDate(r.startLocal + i * kDay)},
                                             {"sessions", d.sessions},
                                             {"messages", d.messages},
                                             {"ai_rate", percent(d.aiClosed, d.closed)},
                                             {"transfer_rate", percent(d.transferred, d.sessions)}});
        }

        json::array prevDaily;
        // The previous period's sessions per day, turned back into integers for the comparison
        // chart.
        for (double v : sessionsPerDay(db, tenantId, prevRange))
            prevDaily.push_back(static_cast<std::int64_t>(v));

        json::array weeks, hours, matrix;
        // Labels run Monday first, matching the heat map rows from weekdayOf.
        for (const char* w : {"周一", "周二", "周三", "周四", "周五", "周六", "周日"})
            weeks.push_back(json::string(w));
        for (int h = 0; h < 24; ++h)
            hours.push_back(json::string(std::to_string(h)));
        for (const auto& row : heat) {
            json::array cells;
            for (auto v : row)
                cells.push_back(v);
            matrix.push_back(std::move(cells));
        }

        std::map<std::string, std::int64_t> botNames;
        {
            std::map<std::int64_t, std::string> names;
            auto st = db.prepare("SELECT id, name FROM bots WHERE tenant_id = ?");
            st.bindAll(tenantId);
            while (st.step())
                names[st.int64(0)] = st.text(1);
            for (const auto& [id, n] : bots) {
                auto it = names.find(id);
                // Id 0 gets the default-answer label and any unknown id the deleted-bot label.
                // Several unknown bots therefore merge into one entry through +=.
                botNames[it != names.end() ? it->second : (id == 0 ? "默认应答" : "已删除的机器人")] += n;
            }
        }
        json::array botDist;
        for (const auto& [name, n] : ranked(botNames))
            botDist.push_back(json::object{{"name", name}, {"sessions", n}});

        json::array ratingDist;
        for (int s = 1; s <= 5; ++s)
            ratingDist.push_back(json::object{{"star", s}, {"count", stars[static_cast<std::size_t>(s)]}});

        json::array topMisses;
        {
            // The ten most frequent unanswered questions, with equal counts ordered by question
            // text.
            auto st = db.prepare("SELECT question, COUNT(*) AS n FROM knowledge_misses WHERE tenant_id = ?"
                                 " AND created_at >= ? AND created_at < ? GROUP BY question ORDER BY n DESC, question LIMIT 10");
            st.bindAll(tenantId, r.fromUtc, r.toUtc);
            while (st.step())
                topMisses.push_back(json::object{{"question", st.text(0)}, {"count", st.int64(1)}});
        }

        // Runs of deleted flows are grouped under one label in SQL. Only the top ten are kept,
        // after ranking.
        auto flowNames = groupCounts(db,
                                     "SELECT COALESCE(f.name, '已删除的流程'), COUNT(*) FROM flow_runs r LEFT JOIN flows f"
                                     " ON f.id = r.flow_id AND f.tenant_id = r.tenant_id WHERE r.tenant_id = ?"
                                     " AND r.created_at >= ? AND r.created_at < ? GROUP BY COALESCE(f.name, '已删除的流程')",
                                     tenantId, r);
        auto flowRanking = ranked(flowNames);
        if (flowRanking.size() > 10)
            flowRanking.resize(10);

        json::object report{
            {"range", json::object{{"start", r.start}, {"end", r.end}}},
            {"summary", summaryJson(current)},
            {"compare", json::object{{"items", compareItems(current, previous)},
                                     {"prev_range", json::object{{"start", prevRange.start}, {"end", prevRange.end}}},
                                     {"prev_daily", std::move(prevDaily)}}},
            {"daily", std::move(dailyJson)},
            {"heatmap", json::object{{"weeks", std::move(weeks)}, {"hours", std::move(hours)}, {"matrix", std::move(matrix)}}},
            {"sources", namedList(ranked(sources, [](const std::string& c) { return sourceLabel(c); }))},
            {"bot_dist", std::move(botDist)},
            {"transfer_dist",
             namedList(ranked(groupCounts(db,
                                          "SELECT trigger_type, COUNT(*) FROM handover_records WHERE tenant_id = ?"
                                          " AND created_at >= ? AND created_at < ? GROUP BY trigger_type",
                                          tenantId, r),
                              [](const std::string& c) { return triggerLabel(c); }))},
            {"sender_dist", namedList(ranked(senders, [](const std::string& c) { return senderLabel(c); }))},
            {"flow_status",
             namedList(ranked(groupCounts(db,
                                          "SELECT status, COUNT(*) FROM flow_runs WHERE tenant_id = ?"
                                          " AND created_at >= ? AND created_at < ? GROUP BY status",
                                          tenantId, r),
                              [](const std::string& c) { return flowStatusLabel(c); }))},
            {"ticket_status",
             namedList(ranked(groupCounts(db,
                                          "SELECT status, COUNT(*) FROM tickets WHERE tenant_id = ?"
                                          " AND created_at >= ? AND created_at < ? GROUP BY status",
                                          tenantId, r),
                              [](const std::string& c) { return ticketStatusLabel(c); }))},
            {"ticket_priority",
             namedList(ranked(groupCounts(db,
                                          "SELECT priority, COUNT(*) FROM tickets WHERE tenant_id = ?"
                                          " AND created_at >= ? AND created_at < ? GROUP BY priority",
                                          tenantId, r),
                              [](const std::string& c) { return ticketPriorityLabel(c); }))},
            {"rating_dist", std::move(ratingDist)},
            {"top_misses", std::move(topMisses)},
            {"flow_ranking", namedList(flowRanking)},
            {"agent_perf", agentPerformance(db, tenantId, r)},
        };

        // The forecast continues from the end of the range, over up to eight weeks of history that
        // starts at the first day with a conversation.
        auto historyRange = rangeOf(r.startLocal + static_cast<std::time_t>(r.days - kForecastHistoryDays) * kDay,
                                    kForecastHistoryDays, r.offsetMinutes);
        auto history = sessionsPerDay(db, tenantId, historyRange);
        std::size_t firstUsed = 0;
        // Leading days without a conversation are dropped so a new tenant isn't fitted on empty
        // weeks. Zero days after the first active one are kept.
        while (firstUsed < history.size() && history[firstUsed] == 0)
            ++firstUsed;
        std::vector<double> used(history.begin() + static_cast<std::ptrdiff_t>(firstUsed), history.end());
        auto usedStart = historyRange.startLocal + static_cast<std::time_t>(firstUsed) * kDay;
        // The weekday of the first kept day anchors the weekday pattern.
        if (auto f = forecastDaily(used, weekdayOf(usedStart), kForecastHorizon)) {
            json::array dates, values;
            for (int d = 0; d < kForecastHorizon; ++d) {
                // Forecast dates start the day after the range ends.
                dates.push_back(json::string(localDate(r.startLocal + static_cast<std::time_t>(r.days + d) * kDay)));
                values.push_back(f->values[static_cast<std::size_t>(d)]);
            }
            report["forecast"] = json::object{{"dates", std::move(dates)},
                                              {"values", std::move(values)},
                                              {"direction", f->direction},
                                              {"mae", f->mae},
                                              {"history_days", static_cast<std::int64_t>(used.size())}};
        }
        return report;
    });
}

// Reads the keys biReport writes, and at() throws if a section is missing. In text(), strings are
// written raw, missing or null values as empty cells, and numbers in their JSON form. The
// comparison, heat map, star distribution, ticket priority, flow ranking and forecast aren't
// written here.
std::string biCsv(const json::object& report) {
    util::CsvWriter csv;
    auto text = [](const json::value* v) -> std::string {
        if (!v)
            return "";
        if (v->is_string())
            return std::string(v->as_string());
        if (v->is_null())
            return "";
        return json::serialize(*v);
    };
    const auto& range = report.at("range").as_object();
    csv.row({"BI 报表"}).row({"统计区间", text(range.if_contains("start")), text(range.if_contains("end"))}).endRow();

    // Labels and order of the summary rows.
    static const std::pair<const char*, const char*> kFigures[] = {
        {"total_sessions", "总会话数"}, {"total_messages", "总消息数"}, {"ai_rate", "AI 解决率(%)"},
        {"transfer_rate", "转人工率(%)"}, {"avg_rating", "平均满意度"}, {"rating_rate", "评价率(%)"},
        {"rated_count", "评价次数"}, {"miss_count", "未解决问题"}, {"ticket_count", "工单数"},
        {"flow_runs", "流程运行"}, {"agent_active", "活跃坐席"}};
    const auto& summary = report.at("summary").as_object();
    csv.row({"指标", "数值"});
    for (const auto& [key, label] : kFigures)
        csv.row({label, text(summary.if_contains(key))});
    csv.endRow();

    csv.row({"日期", "会话数", "消息数", "AI 解决率(%)", "转人工率(%)"});
    for (const auto& d : report.at("daily").as_array()) {
        const auto& o = d.as_object();
        csv.row({text(o.if_contains("date")), text(o.if_contains("sessions")), text(o.if_contains("messages")),
                 text(o.if_contains("ai_rate")), text(o.if_contains("transfer_rate"))});
    }
    // Writes a two-column table. The keys vary by list: bot_dist holds sessions, and top_misses
    // holds question and count.
    auto section = [&](const char* title, const char* list, const char* nameKey, const char* valueKey) {
        csv.endRow().row({title, "数量"});
        for (const auto& e : report.at(list).as_array())
            csv.row({text(e.as_object().if_contains(nameKey)), text(e.as_object().if_contains(valueKey))});
    };
    section("渠道", "sources", "name", "value");
    section("机器人", "bot_dist", "name", "sessions");
    section("转人工原因", "transfer_dist", "name", "value");
    section("消息角色", "sender_dist", "name", "value");
    section("工单状态", "ticket_status", "name", "value");
    section("流程运行状态", "flow_status", "name", "value");
    section("高频未解决问题", "top_misses", "question", "count");
    csv.endRow().row({"坐席", "处理会话", "转人工", "首响(秒)", "平均响应(秒)", "评价数", "平均满意度"});
    // Agents with no reply samples get empty reply-time cells, because those values are null.
    for (const auto& e : report.at("agent_perf").as_array()) {
        const auto& o = e.as_object();
        csv.row({text(o.if_contains("name")), text(o.if_contains("sessions")), text(o.if_contains("transferred")),
                 text(o.if_contains("first_reply_sec")), text(o.if_contains("avg_resp_sec")), text(o.if_contains("rated")),
                 text(o.if_contains("avg_rating"))});
    }
    return csv.take();
}

} // namespace qvo::analytics
