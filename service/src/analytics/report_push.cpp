/*
 * Builds and delivers a tenant's periodic service summary. parseReportSettings checks the settings
 * from a request body, and saveReportSettings stores them as the tenant's report_subscriptions
 * row; loadReportSettings reads that row back, or the defaults when there is none. Every minute
 * the job calls runReportSubscriptions. For each enabled tenant it shifts now to local time, asks
 * reportDue, and derives the period with reportPeriod. Unless report_sends shows that period done
 * or failed three times, it calls sendReport, which renders reportText from biReport, delivers by
 * e-mail or into the sandbox outbox, and appends a report_sends row that the next run reads.
 */
#include "analytics/report_push.h"

#include "analytics/bi.h"
#include "analytics/figures.h"
#include "http/error.h"
#include "providers/mail.h"
#include "services.h"
#include "util/text.h"
#include "util/time.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace qvo::analytics {
namespace json = boost::json;

namespace {

// Local times in this file are UTC seconds shifted by the tenant's offset, so day boundaries are
// multiples of this value and gmtime_r/timegm read them as local fields.
constexpr std::time_t kDay = 86400;
constexpr int kSendHour = 9;           // local hour from which a due summary goes out
// Counted per tenant and period key from report_sends; with the minute job, a period that keeps
// failing gets three attempts and is then left alone.
constexpr int kMaxAttempts = 3;        // failed attempts per period before the job gives up on it
// Applies to each list on its own: up to 20 member ids and up to 20 addresses.
constexpr std::size_t kMaxRecipients = 20;

// Splits on ',', ';' and newline, then on the full-width comma, trimming each piece and dropping
// empty ones; for example "a; b，,c\n" gives a, b and c.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    auto flush = [&] {
        auto t = util::trim(item);
        if (!t.empty())
            out.push_back(t);
        item.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n')
            flush();
        else
            item += c;
    }
    flush();
    // "，" (full-width comma) separates too.
    std::vector<std::string> split;
    for (const auto& s : out) {
        std::size_t at = 0, next;
        while ((next = s.find("，", at)) != std::string::npos) {
            auto part = util::trim(s.substr(at, next - at));
            if (!part.empty()) split.push_back(part);
            // The full-width comma takes three bytes in UTF-8, so the next piece starts three
            // bytes past the match.
            at = next + 3;
        }
        auto part = util::trim(s.substr(at));
        if (!part.empty()) split.push_back(part);
    }
    return split;
}

// Accepts only a bare address: exactly one '@', neither first nor last, a dot after it, no space,
// control byte, DEL or any of < > " ,, and at most 254 bytes, so a form like Name <x@y> fails.
bool plainAddress(const std::string& a) {
    auto at = a.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= a.size() || a.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : a)
        if (c <= ' ' || c == '<' || c == '>' || c == '"' || c == ',' || c == 0x7f)
            return false;
    return a.find('.', at) != std::string::npos && a.size() <= 254;
}

// Member ids are 1 to 64 characters of letters, digits, '_', '-', '.' or '@'.
bool memberId(const std::string& id) {
    if (id.empty() || id.size() > 64)
        return false;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@'))
            return false;
    return true;
}

// Missing or null keys read as empty, strings are trimmed and integers become their decimal text,
// so "day": 5 and "day": "5" parse alike; any other JSON type is a 400.
std::string field(const json::object& body, const char* key) {
    const auto* v = body.if_contains(key);
    if (!v || v->is_null())
        return "";
    if (v->is_string())
        return util::trim(std::string(v->as_string()));
    if (v->is_int64())
        return std::to_string(v->as_int64());
    http::badRequest(std::string(key) + " 应为文本");
}

std::string localDate(std::time_t local) { return util::formatUtc(local).substr(0, 10); }

// Day 0 of the epoch was a Thursday: (0 + 3) % 7 + 1 gives 4, and day 4, a Monday, gives (4 + 3) %
// 7 + 1 = 1.
int weekday1(std::time_t local) { // 1 = Monday … 7 = Sunday
    auto days = local / kDay;
    return static_cast<int>((days + 3) % 7) + 1;
}

// Whole values print without decimals and others with one, so 3.0 becomes "3" and 2.46 becomes
// "2.5".
std::string fmt(double v) {
    char text[32];
    if (std::fabs(v - std::round(v)) < 1e-9)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A missing or non-numeric key counts as 0, so an absent figure prints as "0" instead of throwing.
double num(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_number() ? v->to_number<double>() : 0.0;
}

// "较上期 +3" / "较上期 -1.5pp" / "本期新增" for one compared key.
std::string change(const json::object& report, const char* key) {
    // Finds the compare item with this key; the first and gone markers win over delta, and a delta
    // of -1.5 on a pp item gives （较上期 -1.5pp）. A key that is not compared yields an empty text.
    for (const auto& item : report.at("compare").as_object().at("items").as_array()) {
        const auto& o = item.as_object();
        if (o.at("key").as_string() != key)
            continue;
        if (o.if_contains("first"))
            return "（本期新增）";
        if (o.if_contains("gone"))
            return "（本期无数据）";
        double d = num(o, "delta");
        if (d == 0)
            return "（较上期持平）";
        return std::string("（较上期 ") + (d > 0 ? "+" : "-") + fmt(std::fabs(d)) + (o.if_contains("pp") ? "pp" : "") + "）";
    }
    return "";
}

std::string tenantName(store::Connection& db, std::int64_t tenantId) {
    // An unknown tenant gives an empty name, which leaves the title and mail subject without one.
    return db.scalarText("SELECT name FROM tenants WHERE id = ?", tenantId).value_or("");
}

} // namespace

ReportSettings loadReportSettings(store::Connection& db, std::int64_t tenantId) {
    // Without a row the ReportSettings defaults come back: disabled, daily, day 1, wecom, no
    // recipients.
    ReportSettings s;
    auto st = db.prepare("SELECT enabled, frequency, day, channel, wecom_user, email_to FROM report_subscriptions"
                         " WHERE tenant_id = ?");
    st.bindAll(tenantId);
    if (st.step()) {
        s.enabled = st.int64(0) != 0;
        s.frequency = st.text(1);
        s.day = static_cast<int>(st.int64(2));
        s.channel = st.text(3);
        s.wecomUser = st.text(4);
        s.emailTo = st.text(5);
    }
    return s;
}

json::object reportSettingsJson(const ReportSettings& s) {
    // Every value, the switch and the day included, goes out as text, the same form
    // parseReportSettings reads back.
    return json::object{{"enabled", s.enabled ? "1" : "0"}, {"frequency", s.frequency},
                        {"day", std::to_string(s.day)},     {"channel", s.channel},
                        {"wecom_user", s.wecomUser},        {"email_to", s.emailTo}};
}

ReportSettings parseReportSettings(const json::object& body) {
    ReportSettings s;
    auto enabled = field(body, "enabled");
    if (!enabled.empty() && enabled != "0" && enabled != "1")
        http::badRequest("订阅开关应为 0 或 1");
    // An absent switch means disabled.
    s.enabled = enabled == "1";
    auto frequency = field(body, "frequency");
    if (!frequency.empty()) {
        if (frequency != "daily" && frequency != "weekly" && frequency != "monthly")
            http::badRequest("推送周期应为 daily、weekly 或 monthly");
        s.frequency = frequency;
    }
    auto day = field(body, "day");
    if (!day.empty()) {
        // At most two digits, so stoi cannot overflow; "00" passes here and is rejected by the
        // range check below.
        if (day.size() > 2 || day.find_first_not_of("0123456789") != std::string::npos)
            http::badRequest("推送日应为数字");
        s.day = std::stoi(day);
    }
    // The check runs even when day is absent, against the default 1, and uses the frequency just
    // parsed: weekly allows 1 to 7, daily and monthly 1 to 28, though reportDue ignores the day
    // for daily.
    if (s.day < 1 || s.day > 28 || (s.frequency == "weekly" && s.day > 7))
        http::badRequest(s.frequency == "weekly" ? "每周推送日应为 1 到 7" : "每月推送日应为 1 到 28");
    auto channel = field(body, "channel");
    if (!channel.empty()) {
        if (channel != "wecom" && channel != "email")
            http::badRequest("推送渠道应为 wecom 或 email");
        s.channel = channel;
    }
    auto members = splitList(field(body, "wecom_user"));
    auto addresses = splitList(field(body, "email_to"));
    // The count is checked before the entries, so an overlong list fails on its length first.
    if (members.size() > kMaxRecipients || addresses.size() > kMaxRecipients)
        http::badRequest("收件人最多 20 个");
    for (const auto& m : members)
        if (!memberId(m))
            http::badRequest("企微成员 ID 不合法：" + m);
    for (const auto& a : addresses)
        if (!plainAddress(a))
            http::badRequest("邮箱地址不合法：" + a);
    auto join = [](const std::vector<std::string>& list) {
        std::string out;
        for (const auto& item : list)
            out += (out.empty() ? "" : ",") + item;
        return out;
    };
    // Both lists are stored normalized, joined by plain commas, even the one for the channel not
    // in use.
    s.wecomUser = join(members);
    s.emailTo = join(addresses);
    // Only the chosen channel needs recipients, and only when the subscription is on; a disabled
    // one may be saved empty.
    if (s.enabled && (s.channel == "email" ? addresses.empty() : members.empty()))
        http::badRequest(s.channel == "email" ? "开启订阅需填写收件邮箱" : "开启订阅需填写企微成员 ID");
    return s;
}

void saveReportSettings(store::Connection& db, std::int64_t tenantId, const ReportSettings& s) {
    // Delete then insert in one transaction replaces the tenant's row as a whole, so this code
    // leaves at most one subscription per tenant.
    db.transaction([&] {
        db.exec("DELETE FROM report_subscriptions WHERE tenant_id = ?", tenantId);
        db.exec("INSERT INTO report_subscriptions (tenant_id, enabled, frequency, day, channel, wecom_user, email_to,"
                " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                tenantId, s.enabled ? 1 : 0, s.frequency, s.day, s.channel, s.wecomUser, s.emailTo, util::nowUtc());
        return 0;
    });
}

ReportPeriod reportPeriod(const std::string& frequency, std::time_t localNow) {
    // Floors localNow to local midnight; the double modulo keeps the remainder non-negative for
    // times before the epoch.
    const std::time_t today = localNow - (((localNow % kDay) + kDay) % kDay);
    ReportPeriod p;
    if (frequency == "weekly") {
        // Steps back to this week's Monday, then seven days more: on a Wednesday (weekday 3) the
        // period starts nine days before today and covers the previous Monday to Sunday.
        auto monday = today - static_cast<std::time_t>(weekday1(today) - 1) * kDay;
        p.startLocal = monday - 7 * kDay;
        p.days = 7;
        p.key = "weekly:" + localDate(p.startLocal);
        p.title = "周报";
    } else if (frequency == "monthly") {
        std::tm parts{};
        gmtime_r(&today, &parts);
        parts.tm_mday = 1;
        auto firstThis = timegm(&parts);
        // timegm normalizes a month of -1 to December of the year before, so January reports on
        // December; days is the gap between the two first days, 28 to 31.
        parts.tm_mon -= 1;
        auto firstPrev = timegm(&parts);
        p.startLocal = firstPrev;
        p.days = static_cast<int>((firstThis - firstPrev) / kDay);
        // The key holds only the year and month of the first day, so every run in the same month
        // yields the same key.
        p.key = "monthly:" + localDate(firstPrev).substr(0, 7);
        p.title = "月报";
    } else {
        // Daily reports on yesterday, one day long.
        p.startLocal = today - kDay;
        p.days = 1;
        p.key = "daily:" + localDate(p.startLocal);
        p.title = "日报";
    }
    return p;
}

bool reportDue(const ReportSettings& s, std::time_t localNow) {
    if (!s.enabled)
        return false;
    // Nothing is due before 09:00 local; after that each run asks again, so the send log, not this
    // function, keeps a period from going out twice.
    if ((((localNow % kDay) + kDay) % kDay) < kSendHour * 3600)
        return false;
    // Weekly and monthly are due only on the matching local day; once that day ends, the period is
    // no longer due.
    if (s.frequency == "weekly")
        return weekday1(localNow) == s.day;
    if (s.frequency == "monthly") {
        std::tm parts{};
        gmtime_r(&localNow, &parts);
        return parts.tm_mday == s.day;
    }
    // Daily subscriptions are due every day from 09:00.
    return true;
}

std::string reportText(store::Connection& db, std::int64_t tenantId, const ReportPeriod& period, int offsetMinutes) {
    // rangeOf turns the local start and day count into the range biReport queries; the dates shown
    // are read back from the report's range.
    auto report = biReport(db, tenantId, rangeOf(period.startLocal, period.days, offsetMinutes));
    const auto& s = report.at("summary").as_object();
    const auto& r = report.at("range").as_object();
    std::string range = std::string(r.at("start").as_string());
    // A one-day period shows a single date, a longer one start ~ end.
    if (period.days > 1)
        range += " ~ " + std::string(r.at("end").as_string());
    std::string text = "【" + tenantName(db, tenantId) + " 客服运营" + period.title + "】" + range + "\n";
    text += "会话数：" + fmt(num(s, "total_sessions")) + change(report, "total_sessions") + "\n";
    text += "消息数：" + fmt(num(s, "total_messages")) + change(report, "total_messages") + "\n";
    text += "AI 解决率：" + fmt(num(s, "ai_rate")) + "%" + change(report, "ai_rate") + "\n";
    text += "转人工率：" + fmt(num(s, "transfer_rate")) + "%" + change(report, "transfer_rate") + "\n";
    text += "平均满意度：" + fmt(num(s, "avg_rating")) + "/5（" + fmt(num(s, "rated_count")) + " 次评价）\n";
    text += "未解决问题：" + fmt(num(s, "miss_count")) + "，新开工单：" + fmt(num(s, "ticket_count")) + "\n";
    const auto& misses = report.at("top_misses").as_array();
    if (!misses.empty()) {
        text += "高频未解决问题：\n";
        // At most the first three entries of top_misses are listed, numbered from 1.
        for (std::size_t i = 0; i < misses.size() && i < 3; ++i) {
            const auto& m = misses[i].as_object();
            text += "  " + std::to_string(i + 1) + ". " + std::string(m.at("question").as_string()) + "（" +
                    fmt(num(m, "count")) + " 次）\n";
        }
    }
    return text;
}

SendOutcome sendReport(Services& services, store::Connection& db, std::int64_t tenantId, const ReportSettings& s,
                       const ReportPeriod& period, const std::string& logKey, int offsetMinutes) {
    SendOutcome out;
    // Recipients are split again from the stored text, and only the chosen channel's list is used.
    std::vector<std::string> recipients = splitList(s.channel == "email" ? s.emailTo : s.wecomUser);
    auto text = reportText(db, tenantId, period, offsetMinutes);
    // With no recipients nothing is delivered, but the failure is still logged below and counts
    // toward kMaxAttempts.
    if (recipients.empty()) {
        out = {"failed", s.channel == "email" ? "未填写收件邮箱" : "未填写企微成员 ID"};
    } else if (s.channel == "email") {
        providers::MailMessage mail;
        mail.to = recipients;
        mail.subject = tenantName(db, tenantId) + " 客服运营" + period.title;
        mail.text = text;
        try {
            // Exceptions from the mail call become a failed outcome, so the attempt is still
            // logged.
            auto r = providers::sendPlatformMail(services, db, tenantId, mail);
            // A successful result whose detail is exactly "sandbox" is logged as sandbox, which
            // the job treats as done just like sent.
            if (!r.ok)
                out = {"failed", "邮件发送失败：" + (r.detail.empty() ? std::string("SMTP 服务器未接收") : r.detail)};
            else if (r.detail == "sandbox")
                out = {"sandbox", "未配置 SMTP 发件服务器：邮件仅记入沙箱发件箱，未真实发出"};
            else
                out = {"sent", "已发送：SMTP 服务器已接收发往 " + std::to_string(recipients.size()) + " 个邮箱的报表"};
        } catch (const std::exception& e) {
            out = {"failed", std::string("邮件发送失败：") + e.what()};
        }
    } else {
        // This service has no enterprise-WeChat connection: the sandbox records what the application
        // message would have carried.
        for (const auto& member : recipients)
            db.exec("INSERT INTO report_push_outbox (tenant_id, recipient, content, created_at) VALUES (?, ?, ?, ?)",
                    tenantId, member, text, util::nowUtc());
        // The sandbox outcome ends the period for the job just as sent does.
        out = {"sandbox", "未接入企业微信应用：消息仅记入沙箱（" + std::to_string(recipients.size()) + " 名成员），未真实推送"};
    }
    std::string joined;
    for (const auto& r : recipients)
        joined += (joined.empty() ? "" : ",") + r;
    // Each outcome that reaches this line is logged under logKey with the recipients used; the job
    // counts these rows per period to decide whether to try again.
    db.exec("INSERT INTO report_sends (tenant_id, period, channel, recipients, status, detail, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            tenantId, logKey, s.channel, joined, out.status, out.result, util::nowUtc());
    return out;
}

int runReportSubscriptions(Services& services, store::Connection& db, std::time_t now) {
    std::vector<std::int64_t> tenants;
    // All enabled tenant ids are read before any tenant is worked on, in ascending order.
    auto st = db.prepare("SELECT tenant_id FROM report_subscriptions WHERE enabled = 1 ORDER BY tenant_id");
    while (st.step())
        tenants.push_back(st.int64(0));
    int sends = 0;
    for (auto tenant : tenants) {
        try {
            auto settings = loadReportSettings(db, tenant);
            auto offset = tenantOffsetMinutes(db, tenant);
            // Adding the offset gives local time as a UTC-style second count, the form reportDue
            // and reportPeriod expect.
            auto localNow = now + static_cast<std::time_t>(offset) * 60;
            if (!reportDue(settings, localNow))
                continue;
            auto period = reportPeriod(settings.frequency, localNow);
            // The send log: a period already sent (or recorded by the sandbox) is done; a failing one is
            // tried again on later runs, a few times.
            auto done = db.scalarInt("SELECT COUNT(*) FROM report_sends WHERE tenant_id = ? AND period = ?"
                                     " AND status IN ('sent', 'sandbox')",
                                     tenant, period.key).value_or(0);
            auto failed = db.scalarInt("SELECT COUNT(*) FROM report_sends WHERE tenant_id = ? AND period = ?"
                                       " AND status = 'failed'",
                                       tenant, period.key).value_or(0);
            // A period with any sent or sandbox row is skipped; otherwise each run tries it again
            // until three failed rows exist.
            if (done > 0 || failed >= kMaxAttempts)
                continue;
            sendReport(services, db, tenant, settings, period, period.key, offset);
            // Counts attempts, including those whose outcome was failed.
            ++sends;
        } catch (const std::exception& e) {
            // A failing tenant is written to stderr and the loop goes on with the next one.
            std::cerr << "report subscription of tenant " << tenant << " failed: " << e.what() << "\n";
        }
    }
    return sends;
}

void startReportJobs(Services& services) {
    services.jobs.add("analytics.report-subscriptions", jobs::Schedule::every(std::chrono::seconds(60)),
                      [&services](jobs::TimePoint now) {
                          auto db = services.db.acquire();
                          runReportSubscriptions(services, *db, std::chrono::system_clock::to_time_t(now));
                      });
}

} // namespace qvo::analytics
