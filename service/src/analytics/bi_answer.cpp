// Answers to questions about the figures without a model: the question's words pick the figure, the
// answer states it from the computed report.
#include "analytics/bi.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace qvo::analytics {
namespace json = boost::json;

namespace {

// True when any of the words occurs in the question as a plain byte substring, so a UTF-8 word
// also matches inside longer text: a question containing 转人工率 matches 转人工.
bool mentions(const std::string& q, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (q.find(w) != std::string::npos)
            return true;
    return false;
}

// Reads a value of any JSON numeric kind as a double. A missing key or a non-number value reads as
// 0, so absent counts come out as zero rather than failing.
double num(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    if (!v)
        return 0;
    if (v->is_int64())
        return static_cast<double>(v->as_int64());
    if (v->is_uint64())
        return static_cast<double>(v->as_uint64());
    if (v->is_double())
        return v->as_double();
    return 0;
}

std::string str(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Prints whole values without decimals and everything else with one decimal: 12.0 gives "12" and
// 4.36 gives "4.4". The 1e-9 tolerance keeps a value such as 3.0000000001 from printing as "3.0".
std::string fmt(double v) {
    char text[32];
    if (std::fabs(v - std::round(v)) < 1e-9)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

const json::object& summaryOf(const json::object& report) { return report.at("summary").as_object(); }

// A one-day range is shown as its single date, otherwise as "start ~ end".
std::string rangeText(const json::object& report) {
    const auto& r = report.at("range").as_object();
    auto start = str(r, "start"), end = str(r, "end");
    return start == end ? start : start + " ~ " + end;
}

// Names the channel in the first entry of sources as the largest, so the order of that array
// decides the answer, then lists at most three more. The share is rounded to one decimal through
// tenths: 37 of 120 gives 37*1000/120 = 308.3, rounded to 308, so 30.8%.
std::string channels(const json::object& report) {
    const auto& sources = report.at("sources").as_array();
    double total = 0;
    for (const auto& s : sources)
        total += num(s.as_object(), "value");
    // The total is checked as well, so an array of zero counts never reaches the division below.
    if (sources.empty() || total <= 0)
        return rangeText(report) + " 期间暂无会话，无法比较渠道。";
    const auto& top = sources.front().as_object();
    std::string answer = rangeText(report) + " 咨询量最多的渠道是「" + str(top, "name") + "」，共 " +
                         fmt(num(top, "value")) + " 次会话，占 " + fmt(std::round(num(top, "value") * 1000 / total) / 10) + "%。";
    if (sources.size() > 1) {
        answer += "其后依次为：";
        for (std::size_t i = 1; i < sources.size() && i < 4; ++i) {
            const auto& s = sources[i].as_object();
            answer += (i > 1 ? "、" : "") + str(s, "name") + " " + fmt(num(s, "value")) + " 次";
        }
        answer += "。";
    }
    return answer;
}

// Each heat-map row is a weekday and each column an hour. Summing columns gives the hour totals
// and summing rows the weekday totals. Ties go to the earlier hour or row, because only a strictly
// greater value replaces the best.
std::string peak(const json::object& report) {
    const auto& heat = report.at("heatmap").as_object();
    const auto& matrix = heat.at("matrix").as_array();
    const auto& weeks = heat.at("weeks").as_array();
    std::vector<double> hours(24, 0.0), days(matrix.size(), 0.0);
    for (std::size_t d = 0; d < matrix.size(); ++d)
        for (std::size_t h = 0; h < matrix[d].as_array().size() && h < 24; ++h) {
            double v = static_cast<double>(matrix[d].as_array()[h].to_number<std::int64_t>());
            hours[h] += v;
            days[d] += v;
        }
    std::size_t bestHour = 0, bestDay = 0;
    for (std::size_t h = 1; h < 24; ++h)
        if (hours[h] > hours[bestHour]) bestHour = h;
    for (std::size_t d = 1; d < days.size(); ++d)
        if (days[d] > days[bestDay]) bestDay = d;
    // Only the best hour total is checked: when it is zero every cell is zero, so no peak is
    // named.
    if (hours[bestHour] <= 0)
        return rangeText(report) + " 期间暂无会话，看不出咨询高峰。";
    char slot[32];
    // The end hour wraps, so a peak at hour 23 reads 23:00-00:00.
    std::snprintf(slot, sizeof slot, "%02zu:00-%02zu:00", bestHour, (bestHour + 1) % 24);
    return rangeText(report) + " 的咨询高峰在 " + slot + "，共 " + fmt(hours[bestHour]) + " 次会话；一周中最忙的是" +
           std::string(weeks[bestDay].as_string()) + "（" + fmt(days[bestDay]) + " 次）。";
}

std::string rating(const json::object& report) {
    const auto& s = summaryOf(report);
    if (num(s, "rated_count") <= 0)
        return rangeText(report) + " 期间还没有客户评价。";
    std::string answer = rangeText(report) + " 平均满意度 " + fmt(num(s, "avg_rating")) + " 分（满分 5 分），共 " +
                         fmt(num(s, "rated_count")) + " 次评价，评价率 " + fmt(num(s, "rating_rate")) + "%。";
    // The 1-star and 2-star buckets of the rating distribution are counted as poor ratings.
    double low = 0;
    for (const auto& d : report.at("rating_dist").as_array())
        if (num(d.as_object(), "star") <= 2) low += num(d.as_object(), "count");
    if (low > 0)
        answer += "其中 1-2 星差评 " + fmt(low) + " 次。";
    return answer;
}

std::string forecast(const json::object& report) {
    const auto* f = report.if_contains("forecast");
    // A report without a forecast object is answered as too little history, so the message names
    // kMinForecastDays.
    if (!f || !f->is_object())
        return "历史数据不足 " + std::to_string(kMinForecastDays) + " 天，暂时无法预测未来一周的会话量。";
    const auto& o = f->as_object();
    double total = 0;
    // The stated total is the sum of all predicted daily values, rounded once at the end.
    for (const auto& v : o.at("values").as_array())
        total += v.to_number<double>();
    return "按近期趋势和星期规律预测，未来 7 天约有 " + fmt(std::round(total)) + " 次会话，趋势" + str(o, "direction") +
           "（按过去一周回测，每日误差约 ±" + fmt(num(o, "mae")) + "）。";
}

// Compares the session total of the lastWeek report with the sum of its prev_daily series, which
// covers the equal-length period before it.
std::string weekOnWeek(const json::object& lastWeek) {
    const auto& s = summaryOf(lastWeek);
    const auto& prev = lastWeek.at("compare").as_object().at("prev_range").as_object();
    double cur = num(s, "total_sessions");
    double before = 0;
    for (const auto& v : lastWeek.at("compare").as_object().at("prev_daily").as_array())
        before += v.to_number<double>();
    std::string answer = "近 7 天（" + rangeText(lastWeek) + "）会话 " + fmt(cur) + " 次，上一周（" + str(prev, "start") +
                         " ~ " + str(prev, "end") + "）" + fmt(before) + " 次，";
    // A previous week with no sessions is answered before the percentage, which would otherwise
    // divide by zero.
    if (before <= 0)
        return answer + (cur > 0 ? "上周没有会话，本周为新增。" : "两周都没有会话。");
    // The percent change is kept to one decimal: 130 against 100 gives 300/10 = 30, shown as +30%.
    // The sign is written separately from the absolute value.
    double change = std::round((cur - before) * 1000 / before) / 10;
    if (cur == before)
        return answer + "持平。";
    return answer + (cur > before ? "增长 " : "下降 ") + fmt(std::fabs(cur - before)) + " 次（" +
           (cur > before ? "+" : "-") + fmt(std::fabs(change)) + "%）。";
}

// when is the label put before the range, for example yesterday or the selected range.
std::string transfer(const json::object& report, const std::string& when) {
    const auto& s = summaryOf(report);
    if (num(s, "total_sessions") <= 0)
        return when + "（" + rangeText(report) + "）没有会话。";
    return when + "（" + rangeText(report) + "）共 " + fmt(num(s, "total_sessions")) + " 次会话，转人工率 " +
           fmt(num(s, "transfer_rate")) + "%，AI 解决率 " + fmt(num(s, "ai_rate")) + "%。";
}

std::string misses(const json::object& report) {
    const auto& list = report.at("top_misses").as_array();
    if (list.empty())
        return rangeText(report) + " 期间没有知识库未命中的问题。";
    std::string answer = rangeText(report) + " 最常见的未解决问题：";
    // At most five questions are listed, numbered from 1 and separated by Chinese semicolons.
    for (std::size_t i = 0; i < list.size() && i < 5; ++i) {
        const auto& m = list[i].as_object();
        answer += (i ? "；" : "") + std::to_string(i + 1) + ". " + str(m, "question") + "（" + fmt(num(m, "count")) + " 次）";
    }
    return answer + "。";
}

std::string overview(const json::object& report) {
    const auto& s = summaryOf(report);
    return rangeText(report) + " 共 " + fmt(num(s, "total_sessions")) + " 次会话、" + fmt(num(s, "total_messages")) +
           " 条消息，AI 解决率 " + fmt(num(s, "ai_rate")) + "%，转人工率 " + fmt(num(s, "transfer_rate")) +
           "%，平均满意度 " + fmt(num(s, "avg_rating")) + " 分，未解决问题 " + fmt(num(s, "miss_count")) + " 个。";
}

} // namespace

// The first matching group wins, so the order matters. A question that mentions both transfers and
// last week gets the transfer answer. The broad word 问题 is checked late, so more specific topics
// claim the question first. Yesterday on its own picks the yesterday overview only when nothing
// else matched.
std::string ruleAnswer(const std::string& q, const json::object& report, const json::object& lastWeek,
                       const json::object& yesterday) {
    if (mentions(q, {"转人工", "人工率", "转接"}))
        return mentions(q, {"昨天", "昨日"}) ? transfer(yesterday, "昨天") : transfer(report, "所选区间");
    if (mentions(q, {"上周", "对比", "环比", "同比", "比较"}))
        return weekOnWeek(lastWeek);
    if (mentions(q, {"预测", "未来", "下周", "趋势"}))
        return forecast(report);
    if (mentions(q, {"渠道", "来源", "哪个平台"}))
        return channels(report);
    if (mentions(q, {"高峰", "时段", "几点", "什么时候", "忙"}))
        return peak(report);
    if (mentions(q, {"满意", "评分", "评价", "好评", "差评"}))
        return rating(report);
    if (mentions(q, {"未解决", "未命中", "没答", "答不上", "问题"}))
        return misses(report);
    if (mentions(q, {"昨天", "昨日"}))
        return overview(yesterday);
    return overview(report);
}

} // namespace qvo::analytics
