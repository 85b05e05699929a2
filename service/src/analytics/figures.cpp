/*
 * Builds the dashboard JSON for one tenant or for the whole platform over a Window of local days.
 * windowFor turns a day count and a UTC offset into UTC text bounds. Conversations inside those
 * bounds are counted into Tally records per ten-minute bucket, and addBucket shifts each bucket
 * into local time and adds it to its day, to the window total and, for today, to its hour.
 * tenantOverview tallies buckets itself from ordered rows, while platformOverview lets SQL group
 * them and also ranks tenants. Both then use the same hourly, daily and rating JSON builders and
 * add a few counts with no time bound.
 */
#include "analytics/figures.h"

#include "jobs/schedule.h"
#include "util/time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace qvo::analytics {
namespace json = boost::json;

namespace {

constexpr std::time_t kDay = 86400;

// Stored times are grouped by their first 15 characters ("YYYY-MM-DDTHH:M"): ten-minute buckets, fine
// enough to move into any zone whose offset is a multiple of ten minutes, coarse enough that 90 days
// are at most 12,960 groups however many conversations there are.
std::time_t bucketStart(std::string_view text) {
    // A text shorter than a bucket prefix maps to the epoch, which addBucket drops as long as the
    // window starts after it.
    if (text.size() < 15)
        return 0;
    std::string start(text.substr(0, 15));
    // Completes the prefix to a full time: "…T14:3" becomes "…T14:30:00", the start of its
    // ten-minute bucket.
    start += "0:00";
    return util::parseUtc(start);
}

double percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0)
        return 0;
    // Percent with one decimal: part 7 of whole 9 gives round(7000 / 9) = 778, then 77.8. An empty
    // whole gives 0 instead of a division by zero.
    return std::round(static_cast<double>(part) * 1000.0 / static_cast<double>(whole)) / 10.0;
}

double average(std::int64_t sum, std::int64_t count) {
    if (count <= 0)
        return 0;
    // Two decimals the same way: a sum of 23 stars over 5 ratings gives round(2300 / 5) / 100 =
    // 4.6. No ratings gives 0.
    return std::round(static_cast<double>(sum) * 100.0 / static_cast<double>(count)) / 100.0;
}

std::string localDate(std::time_t localSeconds) {
    // Local seconds are formatted as if they were UTC, so the first ten characters are the local
    // calendar date.
    return util::formatUtc(localSeconds).substr(0, 10);
}

// Counts of one group of conversations.
struct Tally {
    std::int64_t sessions = 0;
    std::int64_t closed = 0;
    std::int64_t aiClosed = 0;
    std::int64_t transferred = 0;
    std::int64_t ratingSum = 0;
    std::int64_t rated = 0;
    // Slot 0 stays unused so that a rating indexes its own slot. Ratings outside 1..5 still count
    // in ratingSum and rated but in no slot, both in tenantOverview and in the SQL columns.
    std::array<std::int64_t, 6> stars{}; // index 1..5

    // Merges another group's counts field by field; this rolls buckets into days and into the
    // total.
    void add(const Tally& o) {
        sessions += o.sessions;
        closed += o.closed;
        aiClosed += o.aiClosed;
        transferred += o.transferred;
        ratingSum += o.ratingSum;
        rated += o.rated;
        for (int s = 1; s <= 5; ++s)
            stars[s] += o.stars[s];
    }
};

// The columns every bucket query selects after its grouping columns.
#define QVO_TALLY_COLUMNS                                                                          \
    "COUNT(*), "                                                                                   \
    "SUM(CASE WHEN status = 'closed' THEN 1 ELSE 0 END), "                                         \
    "SUM(CASE WHEN status = 'closed' AND transferred = 0 THEN 1 ELSE 0 END), "                     \
    "SUM(CASE WHEN transferred <> 0 THEN 1 ELSE 0 END), "                                          \
    "COALESCE(SUM(rating), 0), COUNT(rating), "                                                    \
    "SUM(CASE WHEN rating = 1 THEN 1 ELSE 0 END), SUM(CASE WHEN rating = 2 THEN 1 ELSE 0 END), "   \
    "SUM(CASE WHEN rating = 3 THEN 1 ELSE 0 END), SUM(CASE WHEN rating = 4 THEN 1 ELSE 0 END), "   \
    "SUM(CASE WHEN rating = 5 THEN 1 ELSE 0 END)"

// Reads the eleven QVO_TALLY_COLUMNS values starting at column `first`, which skips the query's
// grouping columns. The order here must match the macro's, with stars 1..5 at first + 6 .. first +
// 10.
Tally readTally(store::Statement& st, int first) {
    Tally t;
    t.sessions = st.int64(first);
    t.closed = st.int64(first + 1);
    t.aiClosed = st.int64(first + 2);
    t.transferred = st.int64(first + 3);
    t.ratingSum = st.int64(first + 4);
    t.rated = st.int64(first + 5);
    for (int s = 1; s <= 5; ++s)
        t.stars[s] = st.int64(first + 5 + s);
    return t;
}

// Hourly (today) and daily series plus the window's total, from the ten-minute buckets.
struct Series {
    std::array<std::int64_t, 24> hourly{};
    // One entry per day of the window; emptySeries sizes it before any bucket is added.
    std::vector<Tally> daily;
    Tally total;
};

void addBucket(Series& series, const Window& w, std::string_view bucket, const Tally& t) {
    // Converts the bucket's UTC start to local seconds: with offset 480, a bucket at 16:00 UTC
    // lands at 00:00 local of the next day.
    std::time_t local = bucketStart(bucket) + static_cast<std::time_t>(w.offsetMinutes) * 60;
    auto dayIndex = (local - w.firstLocalMidnight) / kDay;
    // The explicit lower-bound test is needed because integer division truncates toward zero: a
    // bucket 100 seconds before the first midnight gives dayIndex 0 and would otherwise count
    // toward the first day.
    if (local < w.firstLocalMidnight || dayIndex >= w.days)
        return;
    series.daily[static_cast<std::size_t>(dayIndex)].add(t);
    series.total.add(t);
    // Only the last day is today, so only its buckets feed the hourly series; (local % kDay) /
    // 3600 is the local hour.
    if (dayIndex == w.days - 1)
        series.hourly[static_cast<std::size_t>((local % kDay) / 3600)] += t.sessions;
}

json::array hourlyJson(const Series& s) {
    json::array out;
    for (int h = 0; h < 24; ++h) {
        char label[8];
        // Labels hours 0 to 23 as "00:00" through "23:00".
        std::snprintf(label, sizeof label, "%02d:00", h);
        out.push_back(json::object{{"hour", label}, {"sessions", s.hourly[static_cast<std::size_t>(h)]}});
    }
    return out;
}

json::array dailyJson(const Series& s, const Window& w) {
    json::array out;
    for (int d = 0; d < w.days; ++d) {
        const auto& t = s.daily[static_cast<std::size_t>(d)];
        // Dates are shown as "MM-DD" with the year cut off. ai_rate is AI-closed over closed, not
        // over all sessions.
        out.push_back(json::object{{"date", localDate(w.firstLocalMidnight + d * kDay).substr(5)},
                                   {"sessions", t.sessions},
                                   {"ai_rate", percent(t.aiClosed, t.closed)}});
    }
    return out;
}

json::array ratingDistJson(const Tally& t) {
    json::array out;
    // Listed from five stars down to one.
    for (int s = 5; s >= 1; --s)
        out.push_back(json::object{{"star", s}, {"count", t.stars[static_cast<std::size_t>(s)]}});
    return out;
}

Series emptySeries(const Window& w) {
    Series s;
    // daily must hold w.days entries before addBucket indexes it.
    s.daily.resize(static_cast<std::size_t>(w.days));
    return s;
}

std::string sourceName(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"web", "网页"}, {"h5", "移动网页"}, {"wechat", "微信"}, {"app", "App"}, {"api", "开放接口"},
        {"widget", "网站插件"}, {"", "未知"}};
    auto it = names.find(code);
    // Unknown codes come back unchanged; the empty code is shown as 未知.
    return it == names.end() ? code : it->second;
}

std::int64_t scalar(store::Connection& db, std::string_view sql, std::int64_t tenantId) {
    // A query that returns no value counts as 0.
    return db.scalarInt(sql, tenantId).value_or(0);
}

} // namespace

std::string sourceLabel(const std::string& code) { return sourceName(code); }

Window windowFor(int days, int offsetMinutes, std::time_t now) {
    Window w;
    w.days = days;
    w.offsetMinutes = offsetMinutes;
    std::time_t offset = static_cast<std::time_t>(offsetMinutes) * 60;
    std::time_t localNow = now + offset;
    // Floors local time to its midnight. The double modulo keeps the remainder non-negative for
    // times before the epoch, where % alone would give a negative value.
    std::time_t todayMidnight = localNow - (((localNow % kDay) + kDay) % kDay);
    // With days 7 the first midnight is six days before today's, so today is the seventh day.
    w.firstLocalMidnight = todayMidnight - static_cast<std::time_t>(days - 1) * kDay;
    // Bounds go back to UTC by subtracting the offset: for offset 480, local midnight is 16:00 UTC
    // of the day before. toUtc is the midnight after today and is exclusive.
    w.fromUtc = util::formatUtc(w.firstLocalMidnight - offset);
    w.toUtc = util::formatUtc(todayMidnight + kDay - offset);
    w.todayFromUtc = util::formatUtc(todayMidnight - offset);
    return w;
}

int tenantOffsetMinutes(store::Connection& db, std::int64_t tenantId) {
    // 480 minutes (UTC+8) is returned on every failure path below: no tenant row, settings that do
    // not parse, no non-empty timezone string, or a zone that TimeZone::parse rejects.
    constexpr int kShanghai = 480;
    auto text = db.scalarText("SELECT settings FROM tenants WHERE id = ?", tenantId);
    if (!text)
        return kShanghai;
    boost::system::error_code ec;
    auto parsed = json::parse(*text, ec);
    if (ec || !parsed.is_object())
        return kShanghai;
    const auto* zone = parsed.as_object().if_contains("timezone");
    if (!zone || !zone->is_string() || zone->as_string().empty())
        return kShanghai;
    auto tz = jobs::TimeZone::parse(std::string_view(zone->as_string()));
    return tz ? tz->offsetMinutes : kShanghai;
}

json::object tenantOverview(store::Connection& db, std::int64_t tenantId, const Window& w) {
    // One pass over the window's rows in index order (the index holds every column read): rows of one
    // ten-minute bucket come together, so each bucket is placed once; grouping in SQL instead would sort
    // every row first, which costs more than the whole pass.
    auto series = emptySeries(w);
    // std::less<> lets find take the row's string_view without building a std::string for every
    // row.
    std::map<std::string, std::int64_t, std::less<>> bySource;
    auto st = db.prepare("SELECT created_at, status, transferred, rating, source FROM conversations"
                         " WHERE tenant_id = ? AND created_at >= ? AND created_at < ? ORDER BY created_at");
    st.bindAll(tenantId, w.fromUtc, w.toUtc);
    std::string bucket;
    Tally current;
    // Adds the finished bucket's counts, if it has any, and starts a fresh one. The check skips
    // the empty state before the first row.
    auto flush = [&] {
        if (current.sessions > 0)
            addBucket(series, w, bucket, current);
        current = {};
    };
    while (st.step()) {
        // Rows arrive sorted by created_at, so all rows of one bucket are adjacent, and a change
        // of prefix means the previous bucket is complete.
        auto created = st.textView(0).substr(0, 15);
        if (created != bucket) {
            flush();
            bucket.assign(created);
        }
        bool closed = st.textView(1) == "closed";
        bool transferred = st.int64(2) != 0;
        ++current.sessions;
        current.closed += closed ? 1 : 0;
        // AI-closed means closed without a hand-over; it is the numerator of every ai_rate.
        current.aiClosed += closed && !transferred ? 1 : 0;
        current.transferred += transferred ? 1 : 0;
        // Null ratings count as unrated. Out-of-range values still enter the sum and the count,
        // but no star slot.
        if (!st.isNull(3)) {
            auto star = st.int64(3);
            current.ratingSum += star;
            ++current.rated;
            if (star >= 1 && star <= 5)
                ++current.stars[static_cast<std::size_t>(star)];
        }
        auto source = st.textView(4);
        if (auto it = bySource.find(source); it != bySource.end())
            ++it->second;
        else
            bySource.emplace(std::string(source), 1);
    }
    // The last bucket is never followed by a change of prefix, so it is flushed here.
    flush();

    std::vector<std::pair<std::string, std::int64_t>> ordered(bySource.begin(), bySource.end());
    // The map yields codes in key order, and the stable sort by count keeps that order among equal
    // counts.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    json::array sources;
    for (const auto& [code, count] : ordered)
        sources.push_back(json::object{{"name", sourceName(code)}, {"value", count}});

    const auto& t = series.total;
    // The window figures come from the tally. online_sessions, miss_count and kb_count count the
    // tenant's current rows with no time bound.
    json::object summary{
        {"total_sessions", t.sessions},
        {"ai_rate", percent(t.aiClosed, t.closed)},
        {"transfer_rate", percent(t.transferred, t.sessions)},
        {"avg_rating", average(t.ratingSum, t.rated)},
        {"rated_count", t.rated},
        {"closed_sessions", t.closed},
        {"online_sessions",
         scalar(db, "SELECT COUNT(*) FROM conversations WHERE tenant_id = ? AND status IN ('ai', 'waiting', 'active')",
                tenantId)},
        {"miss_count", scalar(db, "SELECT COUNT(*) FROM knowledge_misses WHERE tenant_id = ? AND status = 'pending'",
                              tenantId)},
        {"kb_count",
         scalar(db, "SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = ? AND active = 1", tenantId)},
    };
    // from and to are the first and last local dates of the window; the last one is today.
    return json::object{{"summary", std::move(summary)},
                        {"hourly", hourlyJson(series)},
                        {"daily", dailyJson(series, w)},
                        {"sources", std::move(sources)},
                        {"rating_dist", ratingDistJson(t)},
                        {"days", w.days},
                        {"from", localDate(w.firstLocalMidnight)},
                        {"to", localDate(w.firstLocalMidnight + (w.days - 1) * kDay)}};
}

json::object platformOverview(store::Connection& db, const Window& w) {
    auto series = emptySeries(w);
    // Here SQL does the grouping by the same 15-character prefix, over every tenant except 0, and
    // each grouped row is placed with addBucket.
    auto st = db.prepare("SELECT substr(created_at, 1, 15) AS bucket, " QVO_TALLY_COLUMNS
                         " FROM conversations WHERE tenant_id <> 0 AND created_at >= ? AND created_at < ?"
                         " GROUP BY substr(created_at, 1, 15)");
    st.bindAll(w.fromUtc, w.toUtc);
    while (st.step())
        addBucket(series, w, st.textView(0), readTally(st, 1));

    // The ranking: every business tenant with its sessions in the window, busiest first.
    struct Ranked {
        std::int64_t id;
        std::string name;
        std::string plan;
        Tally tally;
    };
    std::vector<Ranked> ranked;
    std::map<std::int64_t, std::size_t> byId;
    auto tenants = db.prepare("SELECT id, name, settings FROM tenants WHERE id <> 0 ORDER BY id");
    while (tenants.step()) {
        // A tenant whose settings do not parse, or have no string plan, is shown as free.
        std::string plan = "free";
        boost::system::error_code ec;
        auto settings = json::parse(tenants.textView(2), ec);
        if (!ec && settings.is_object())
            if (const auto* p = settings.as_object().if_contains("plan"); p && p->is_string())
                plan = std::string(p->as_string());
        // Maps the tenant id to the position its entry is about to take in ranked.
        byId[tenants.int64(0)] = ranked.size();
        ranked.push_back({tenants.int64(0), tenants.text(1), plan, {}});
    }
    auto per = db.prepare("SELECT tenant_id, " QVO_TALLY_COLUMNS
                          " FROM conversations WHERE tenant_id <> 0 AND created_at >= ? AND created_at < ?"
                          " GROUP BY tenant_id");
    per.bindAll(w.fromUtc, w.toUtc);
    // Tenants with no conversations in the window keep zero tallies. Conversations whose tenant id
    // is not in the tenants table stay in the series total but appear in no ranking row.
    while (per.step())
        if (auto it = byId.find(per.int64(0)); it != byId.end())
            ranked[it->second].tally = readTally(per, 1);
    // Stable sort by sessions, busiest first; ties keep ascending id from the tenants query order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.tally.sessions > b.tally.sessions; });
    json::array ranking;
    for (const auto& r : ranked)
        ranking.push_back(json::object{{"company_id", r.id},
                                       {"name", r.name},
                                       {"plan", r.plan},
                                       {"sessions", r.tally.sessions},
                                       {"ai_rate", percent(r.tally.aiClosed, r.tally.closed)},
                                       {"avg_rating", average(r.tally.ratingSum, r.tally.rated)}});

    const auto& t = series.total;
    // companies counts every tenant but 0, and active_companies only those with status enabled.
    // Message and online counts also have no time bound; the rest comes from the window's tally.
    json::object summary{
        {"companies", scalar(db, "SELECT COUNT(*) FROM tenants WHERE id <> ?", 0)},
        {"active_companies", scalar(db, "SELECT COUNT(*) FROM tenants WHERE id <> ? AND status = 'enabled'", 0)},
        {"total_sessions", t.sessions},
        {"ai_rate", percent(t.aiClosed, t.closed)},
        {"transfer_rate", percent(t.transferred, t.sessions)},
        {"total_messages", scalar(db, "SELECT COUNT(*) FROM messages WHERE tenant_id <> ?", 0)},
        {"avg_rating", average(t.ratingSum, t.rated)},
        {"rated_count", t.rated},
        {"online_sessions",
         scalar(db, "SELECT COUNT(*) FROM conversations WHERE tenant_id <> ? AND status IN ('ai', 'waiting', 'active')",
                0)},
    };
    return json::object{{"summary", std::move(summary)},
                        {"hourly", hourlyJson(series)},
                        {"daily", dailyJson(series, w)},
                        {"rating_dist", ratingDistJson(t)},
                        {"company_ranking", std::move(ranking)},
                        {"days", w.days},
                        {"from", localDate(w.firstLocalMidnight)},
                        {"to", localDate(w.firstLocalMidnight + (w.days - 1) * kDay)}};
}

} // namespace qvo::analytics
