/*
 * Serves the filtered lists, detail view and CSV exports of conversations, messages, audit logs
 * and hand-over records. For each kind, a builder turns the filter into a Where of fixed SQL
 * fragments plus bound values, and a column string ending in "WHERE " takes the Where's text
 * appended. pagedList runs the count and one page of the select with the same Where. The exports
 * run the select capped at kExportRowLimit and write rows through CsvWriter, with times shifted
 * into the tenant's offset. Local dates from filters become UTC bounds through localDateToUtc.
 */
#include "analytics/log_queries.h"

#include "analytics/labels.h"

#include "http/error.h"
#include "util/csv.h"
#include "util/time.h"

#include <ctime>
#include <variant>
#include <vector>

namespace qvo::analytics {
namespace json = boost::json;

namespace {

using Arg = std::variant<std::int64_t, std::string>;

// A WHERE clause put together from fixed fragments; every value is bound, none is spelled into the SQL.
struct Where {
    // Starts with a base condition that has no leading AND, so the column strings' trailing "WHERE
    // " is followed by valid SQL. Each add appends " AND " and the fragment.
    std::string sql;
    // Values in placeholder order; each fragment's values must be given in the order of its
    // question marks.
    std::vector<Arg> args;

    void add(const char* fragment, std::initializer_list<Arg> values) {
        sql += " AND ";
        sql += fragment;
        args.insert(args.end(), values);
    }
};

void bindArgs(store::Statement& st, const std::vector<Arg>& args) {
    // Placeholders are numbered from 1 and bound in args order, integers and strings each by their
    // own type.
    int index = 1;
    for (const auto& a : args) {
        if (const auto* n = std::get_if<std::int64_t>(&a))
            st.bindOne(index++, *n);
        else
            st.bindOne(index++, std::get<std::string>(a));
    }
}

std::string likePattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        // Escapes LIKE wildcards and the backslash itself, for fragments that say ESCAPE '\':
        // "50%" becomes "%50\%%", which matches that text anywhere in the column.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

// Local dates → UTC bounds: [start 00:00, the day after end 00:00).
void addDateRange(Where& where, const char* fromFragment, const char* toFragment, const std::string& start, const std::string& end,
                  int offsetMinutes) {
    std::optional<std::string> from, to;
    // An empty start means no lower bound; a malformed one is answered with a bad request.
    if (!start.empty() && !(from = localDateToUtc(start, offsetMinutes)))
        http::badRequest("开始日期格式应为 YYYY-MM-DD");
    if (!end.empty()) {
        auto endDay = localDateToUtc(end, offsetMinutes);
        if (!endDay)
            http::badRequest("结束日期格式应为 YYYY-MM-DD");
        std::tm parts{};
        // endDay is the UTC time of local midnight on the end date. Adding a day gives the
        // exclusive bound at the next local midnight: with offset 480, it moves from 16:00 UTC the
        // day before the end date to 16:00 UTC on the end date.
        strptime(endDay->c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
        to = util::formatUtc(timegm(&parts) + 86400);
    }
    // The bounds are ISO UTC texts, which compare in time order. A start and end on the same day
    // pass, because to is then a day after from.
    if (from && to && *to <= *from)
        http::badRequest("结束日期不能早于开始日期");
    if (from)
        where.add(fromFragment, {*from});
    if (to)
        where.add(toFragment, {*to});
}

Where sessionWhere(std::int64_t tenantId, int offsetMinutes, const SessionFilter& f) {
    // The tenant condition always comes first, so every filter narrows one tenant's rows.
    Where w{"c.tenant_id = ?", {tenantId}};
    if (!f.keyword.empty()) {
        auto p = likePattern(f.keyword);
        // One pattern is bound four times. Name and summary match regardless of letter case; phone
        // and id match as stored.
        w.add("(LOWER(c.customer_name) LIKE LOWER(?) ESCAPE '\\' OR c.customer_phone LIKE ? ESCAPE '\\'"
              " OR c.id LIKE ? ESCAPE '\\' OR LOWER(c.summary) LIKE LOWER(?) ESCAPE '\\')",
              {p, p, p, p});
    }
    if (!f.status.empty())
        w.add("c.status = ?", {f.status});
    addDateRange(w, "c.created_at >= ?", "c.created_at < ?", f.start, f.end, offsetMinutes);
    return w;
}

Where messageWhere(std::int64_t tenantId, int offsetMinutes, const MessageFilter& f) {
    Where w{"m.tenant_id = ?", {tenantId}};
    if (!f.sessionId.empty())
        w.add("m.conversation_id = ?", {f.sessionId});
    if (!f.sender.empty())
        w.add("m.sender = ?", {f.sender});
    // The filter value text selects messages whose media_type is stored empty; the message export
    // maps empty back to text.
    if (f.mediaType == "text")
        w.add("m.media_type = ?", {std::string()});
    else if (!f.mediaType.empty())
        w.add("m.media_type = ?", {f.mediaType});
    if (!f.keyword.empty())
        w.add("LOWER(m.content) LIKE LOWER(?) ESCAPE '\\'", {likePattern(f.keyword)});
    addDateRange(w, "m.created_at >= ?", "m.created_at < ?", f.start, f.end, offsetMinutes);
    return w;
}

// message_count counts every message of the conversation through a correlated subquery, whatever
// the message filters are.
const char* const kSessionColumns =
    "SELECT c.id AS session_id, c.created_at, c.customer_name, c.customer_phone, c.summary, c.status, c.source,"
    " (SELECT COUNT(*) FROM messages mc WHERE mc.conversation_id = c.id) AS message_count,"
    " c.last_message, c.last_message_at AS last_at, c.rating, c.rating_note FROM conversations c WHERE ";

// The join with conversations supplies the customer name. The knowledge entry is joined only
// within the same tenant and may be missing, which leaves the hit columns null.
const char* const kMessageColumns =
    "SELECT m.id, m.created_at, m.conversation_id AS session_id, c.customer_name, m.sender, m.media_type,"
    " m.content, m.content_original, m.file_name, m.media_url, m.knowledge_id AS hit_qa_id,"
    " k.category AS hit_category, k.question AS hit_question"
    " FROM messages m JOIN conversations c ON c.id = m.conversation_id"
    " LEFT JOIN knowledge_entries k ON k.id = m.knowledge_id AND k.tenant_id = m.tenant_id WHERE ";

json::array rows(store::Connection& db, const std::string& sql, const std::vector<Arg>& args) {
    auto st = db.prepare(sql);
    bindArgs(st, args);
    json::array out;
    while (st.step())
        out.push_back(st.row());
    return out;
}

std::int64_t count(store::Connection& db, const std::string& sql, const std::vector<Arg>& args) {
    auto st = db.prepare(sql);
    bindArgs(st, args);
    // A count query that returns no row gives 0.
    return st.step() ? st.int64(0) : 0;
}

// {"items": one page of rows, "total": every row the filter matches}.
json::object pagedList(store::Connection& db, const char* countSql, const char* selectSql, const Where& w,
                       const char* order, int page, int size) {
    // The total uses the same Where and arguments without a limit, so it reports every match while
    // items holds one page.
    auto total = count(db, countSql + w.sql, w.args);
    auto args = w.args;
    args.emplace_back(std::int64_t{size});
    // The offset of page p with size s is (p - 1) * s, computed in 64 bits: page 3 of size 20
    // skips 40 rows.
    args.emplace_back(std::int64_t{(page - 1) * static_cast<std::int64_t>(size)});
    auto items = rows(db, selectSql + w.sql + order + " LIMIT ? OFFSET ?", args);
    return json::object{{"items", std::move(items)}, {"total", total}};
}

// A stored UTC time as the tenant's local "YYYY-MM-DD HH:MM:SS" (exports are read by people).
std::string localTime(std::string_view utc, int offsetMinutes) {
    // Strings that are too short, or not in the stored form, are returned unchanged rather than
    // rejected.
    if (utc.size() < 19)
        return std::string(utc);
    std::tm parts{};
    std::string text(utc.substr(0, 19));
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts))
        return text;
    auto local = util::formatUtc(timegm(&parts) + static_cast<std::time_t>(offsetMinutes) * 60);
    // Replaces the date–time separator so the result reads "YYYY-MM-DD HH:MM:SS".
    local[10] = ' ';
    return local;
}

std::string zoneLabel(int offsetMinutes) {
    char text[16];
    int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    // 480 becomes "UTC+08:00" and -330 becomes "UTC-05:30"; the sign is printed on its own so the
    // hours stay positive.
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

std::string textOf(const json::object& row, const char* key) {
    const auto* v = row.if_contains(key);
    // Missing and null become empty, strings come out as they are, and any other value comes out
    // as its JSON text, so a rating of 5 becomes "5".
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return std::string(v->as_string());
    return json::serialize(*v);
}

} // namespace

std::optional<std::string> localDateToUtc(const std::string& date, int offsetMinutes) {
    // Only the exact YYYY-MM-DD shape passes; strptime alone accepts one-digit month and day
    // fields.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    std::tm parts{};
    const char* end = strptime(date.c_str(), "%Y-%m-%d", &parts);
    // Trailing text after the date is rejected.
    if (!end || *end != '\0')
        return std::nullopt;
    auto when = timegm(&parts);
    // strptime accepts 02-31; a date that does not round-trip is not a date.
    if (util::formatUtc(when).substr(0, 10) != date)
        return std::nullopt;
    // The result is the UTC time of local midnight on that date: offset 480 moves it eight hours
    // back, to 16:00 UTC the day before.
    return util::formatUtc(when - static_cast<std::time_t>(offsetMinutes) * 60);
}

json::object listSessions(store::Connection& db, std::int64_t tenantId, int offsetMinutes, const SessionFilter& f,
                          int page, int size) {
    auto w = sessionWhere(tenantId, offsetMinutes, f);
    // Newest first, with the id breaking ties so pages neither overlap nor skip rows that share a
    // start time.
    return pagedList(db, "SELECT COUNT(*) FROM conversations c WHERE ", kSessionColumns, w,
                     " ORDER BY c.created_at DESC, c.id DESC", page, size);
}

std::string exportSessions(store::Connection& db, std::int64_t tenantId, int offsetMinutes, const SessionFilter& f) {
    auto w = sessionWhere(tenantId, offsetMinutes, f);
    auto args = w.args;
    // Exports have no paging; the limit is bound as the last placeholder, after the filter's
    // values.
    args.emplace_back(std::int64_t{kExportRowLimit});
    auto list = rows(db, kSessionColumns + w.sql + " ORDER BY c.created_at DESC, c.id DESC LIMIT ?", args);
    util::CsvWriter csv;
    auto zone = zoneLabel(offsetMinutes);
    // The time columns carry the zone label because they are written in the tenant's offset rather
    // than in UTC.
    csv.row({"会话ID", "开始时间（" + zone + "）", "客户", "手机号", "状态", "来源", "消息数", "最后消息",
             "最后消息时间（" + zone + "）", "评分", "评价备注", "坐席小结"});
    for (const auto& v : list) {
        const auto& r = v.as_object();
        csv.text(textOf(r, "session_id"))
            .text(localTime(textOf(r, "created_at"), offsetMinutes))
            .text(textOf(r, "customer_name"))
            .text(textOf(r, "customer_phone"))
            .text(textOf(r, "status"))
            .text(textOf(r, "source"))
            .number(r.at("message_count").to_number<std::int64_t>())
            .text(textOf(r, "last_message"))
            .text(localTime(textOf(r, "last_at"), offsetMinutes))
            .text(textOf(r, "rating"))
            .text(textOf(r, "rating_note"))
            .text(textOf(r, "summary"))
            .endRow();
    }
    return csv.take();
}

std::optional<json::object> sessionDetail(store::Connection& db, std::int64_t tenantId, const std::string& id) {
    // Filtering on both id and tenant makes another tenant's conversation look missing. The agent
    // name comes only from a user of the same tenant and is otherwise empty.
    auto session = db.queryOneJson(
        "SELECT c.id AS session_id, c.created_at, c.ended_at, c.customer_name, c.customer_phone, c.summary, c.status,"
        " c.source, c.transferred, c.last_message, c.last_message_at AS last_at, c.rating, c.rating_note,"
        " (SELECT COUNT(*) FROM messages mc WHERE mc.conversation_id = c.id) AS message_count,"
        " COALESCE(u.nickname, '') AS agent_name, c.ip, c.referer, c.landing_page, c.utm_source, c.utm_medium,"
        " c.utm_campaign, c.client_id, c.user_agent"
        " FROM conversations c LEFT JOIN users u ON u.id = c.owner_id AND u.tenant_id = c.tenant_id"
        " WHERE c.id = ? AND c.tenant_id = ?",
        id, tenantId);
    if (!session)
        return std::nullopt;
    json::object track;
    // The visitor tracking columns are moved out of the session object into their own track
    // object.
    for (const char* key :
         {"ip", "referer", "landing_page", "utm_source", "utm_medium", "utm_campaign", "client_id", "user_agent"}) {
        track[key] = session->at(key);
        session->erase(key);
    }
    (*session)["transferred"] = session->at("transferred").to_number<std::int64_t>() != 0;
    (*session)["tr_enabled"] = false;
    (*session)["tr_lang"] = "";
    (*session)["handover_summary"] = "";
    // Messages come in id order, oldest first, and are limited to the tenant as well as the
    // conversation.
    auto messages = rows(db,
                         std::string(kMessageColumns) + "m.tenant_id = ? AND m.conversation_id = ? ORDER BY m.id",
                         {tenantId, id});
    return json::object{{"session", std::move(*session)}, {"messages", std::move(messages)}, {"track", std::move(track)}};
}

json::object listMessages(store::Connection& db, std::int64_t tenantId, int offsetMinutes, const MessageFilter& f,
                          int page, int size) {
    auto w = messageWhere(tenantId, offsetMinutes, f);
    // Newest message first, by id.
    return pagedList(db, "SELECT COUNT(*) FROM messages m WHERE ", kMessageColumns, w, " ORDER BY m.id DESC", page,
                     size);
}

std::string exportMessages(store::Connection& db, std::int64_t tenantId, int offsetMinutes, const MessageFilter& f) {
    auto w = messageWhere(tenantId, offsetMinutes, f);
    auto args = w.args;
    args.emplace_back(std::int64_t{kExportRowLimit});
    auto list = rows(db, kMessageColumns + w.sql + " ORDER BY m.id DESC LIMIT ?", args);
    util::CsvWriter csv;
    csv.row({"消息ID", "时间（" + zoneLabel(offsetMinutes) + "）", "会话ID", "客户", "发送方", "类型", "内容", "原文",
             "文件名", "媒体地址", "命中知识"});
    for (const auto& v : list) {
        const auto& r = v.as_object();
        csv.number(r.at("id").to_number<std::int64_t>())
            .text(localTime(textOf(r, "created_at"), offsetMinutes))
            .text(textOf(r, "session_id"))
            .text(textOf(r, "customer_name"))
            .text(textOf(r, "sender"))
            .text(textOf(r, "media_type").empty() ? "text" : textOf(r, "media_type"))
            .text(textOf(r, "content"))
            .text(textOf(r, "content_original"))
            .text(textOf(r, "file_name"))
            .text(textOf(r, "media_url"))
            .text(textOf(r, "hit_question"))
            .endRow();
    }
    return csv.take();
}

} // namespace qvo::analytics

namespace qvo::analytics {

namespace {

Where auditWhere(std::optional<std::int64_t> tenantId, const AuditFilter& f) {
    // Without a tenant, the base condition matches every row, so later " AND " fragments still
    // form valid SQL and the list spans all tenants.
    Where w{tenantId ? "a.tenant_id = ?" : "1 = 1", {}};
    if (tenantId)
        w.args.emplace_back(*tenantId);
    // Username is matched as a substring, module and action exactly; audit lists have no date
    // filter.
    if (!f.username.empty())
        w.add("a.username LIKE ? ESCAPE '\\'", {likePattern(f.username)});
    if (!f.module.empty())
        w.add("a.module = ?", {f.module});
    if (!f.action.empty())
        w.add("a.action = ?", {f.action});
    return w;
}

const char* const kAuditColumns = "SELECT a.id, a.created_at, a.tenant_id, a.username, a.role, a.module, a.action,"
                                  " a.detail, a.method, a.path, a.status, a.ip FROM audit_logs a WHERE ";

Where transferWhere(std::optional<std::int64_t> tenantId, int offsetMinutes, const TransferFilter& f) {
    Where w{tenantId ? "h.tenant_id = ?" : "1 = 1", {}};
    if (tenantId)
        w.args.emplace_back(*tenantId);
    if (!f.sessionId.empty())
        w.add("h.session_id = ?", {f.sessionId});
    if (!f.triggerType.empty())
        w.add("h.trigger_type = ?", {f.triggerType});
    addDateRange(w, "h.created_at >= ?", "h.created_at < ?", f.start, f.end, offsetMinutes);
    return w;
}

const char* const kTransferColumns = "SELECT h.id, h.created_at, h.tenant_id, h.session_id, h.trigger_type, h.trigger_detail,"
                                     " h.context_snapshot FROM handover_records h WHERE ";

// Cut to at most `chars` characters (UTF-8), with "…" when cut.
std::string cutText(const std::string& text, std::size_t chars) {
    // at counts bytes and n counts characters. A character's byte length is read from its first
    // byte: under 0x80 one byte, under 0xE0 two, under 0xF0 three, otherwise four.
    std::size_t at = 0, n = 0;
    while (at < text.size() && n < chars) {
        auto c = static_cast<unsigned char>(text[at]);
        at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++n;
    }
    // When the limit is reached exactly at the end, the text is returned whole and gets no
    // ellipsis.
    return at >= text.size() ? text : text.substr(0, at) + "…";
}

// The stored record as the page shows it: the trigger's label, its detail in words (with the keywords
// that fired it) and the conversation snapshot in one line.
json::object transferRow(json::object row) {
    auto type = textOf(row, "trigger_type");
    row["trigger_type_label"] = triggerLabel(type);
    boost::system::error_code ec;
    // A trigger_detail that does not parse as an object is left as stored.
    auto detail = json::parse(textOf(row, "trigger_detail"), ec);
    if (!ec && detail.is_object()) {
        std::string text;
        if (const auto* d = detail.as_object().if_contains("detail"); d && d->is_string())
            text = std::string(d->as_string());
        if (const auto* k = detail.as_object().if_contains("keywords"); k && k->is_array() && !k->as_array().empty()) {
            std::string words;
            for (const auto& w : k->as_array())
                if (w.is_string())
                    words += (words.empty() ? "" : "、") + std::string(w.as_string());
            if (!words.empty())
                text += (text.empty() ? "" : "（关键词：") + words + (text.empty() ? "" : "）");
        }
        row["trigger_detail"] = text;
    }
    std::string summary;
    auto snapshot = json::parse(textOf(row, "context_snapshot"), ec);
    if (!ec && snapshot.is_object()) {
        if (const auto* m = snapshot.as_object().if_contains("messages"); m && m->is_array())
            for (const auto& msg : m->as_array()) {
                if (!msg.is_object())
                    continue;
                auto content = textOf(msg.as_object(), "content");
                if (content.empty())
                    continue;
                // Each message with content becomes "sender label：content", with content cut to 60
                // characters. Messages are joined by " / ", and the whole summary is cut to 300.
                summary += (summary.empty() ? "" : " / ") + senderLabel(textOf(msg.as_object(), "sender")) + "：" +
                           cutText(content, 60);
            }
    }
    row["context_summary"] = cutText(summary, 300);
    // The raw snapshot is removed, so lists and exports carry only the summary.
    row.erase("context_snapshot");
    return row;
}

} // namespace

json::object listAudit(store::Connection& db, std::optional<std::int64_t> tenantId, const AuditFilter& f, int page) {
    auto w = auditWhere(tenantId, f);
    return pagedList(db, "SELECT COUNT(*) FROM audit_logs a WHERE ", kAuditColumns, w, " ORDER BY a.id DESC", page,
                     kAuditPageSize);
}

std::string exportAudit(store::Connection& db, std::optional<std::int64_t> tenantId, int offsetMinutes,
                        const AuditFilter& f) {
    auto w = auditWhere(tenantId, f);
    auto args = w.args;
    args.emplace_back(std::int64_t{kExportRowLimit});
    auto list = rows(db, kAuditColumns + w.sql + " ORDER BY a.id DESC LIMIT ?", args);
    util::CsvWriter csv;
    csv.row({"编号", "时间（" + zoneLabel(offsetMinutes) + "）", "租户", "操作人", "角色", "模块", "动作", "详情",
             "方法", "路径", "状态码", "IP"});
    for (const auto& v : list) {
        const auto& r = v.as_object();
        csv.number(r.at("id").to_number<std::int64_t>())
            .text(localTime(textOf(r, "created_at"), offsetMinutes))
            .number(r.at("tenant_id").to_number<std::int64_t>())
            .text(textOf(r, "username"))
            .text(textOf(r, "role"))
            .text(textOf(r, "module"))
            .text(textOf(r, "action"))
            .text(textOf(r, "detail"))
            .text(textOf(r, "method"))
            .text(textOf(r, "path"))
            .number(r.at("status").to_number<std::int64_t>())
            .text(textOf(r, "ip"))
            .endRow();
    }
    return csv.take();
}

json::object listTransfers(store::Connection& db, std::optional<std::int64_t> tenantId, int offsetMinutes,
                           const TransferFilter& f, int page) {
    auto w = transferWhere(tenantId, offsetMinutes, f);
    auto list = pagedList(db, "SELECT COUNT(*) FROM handover_records h WHERE ", kTransferColumns, w,
                          " ORDER BY h.created_at DESC, h.id DESC", page, kAuditPageSize);
    json::array items;
    // Each row of the page is rewritten by transferRow; total is left as counted.
    for (auto& v : list.at("items").as_array())
        items.push_back(transferRow(std::move(v.as_object())));
    list["items"] = std::move(items);
    return list;
}

std::string exportTransfers(store::Connection& db, std::optional<std::int64_t> tenantId, int offsetMinutes,
                            const TransferFilter& f) {
    auto w = transferWhere(tenantId, offsetMinutes, f);
    auto args = w.args;
    args.emplace_back(std::int64_t{kExportRowLimit});
    auto list = rows(db, kTransferColumns + w.sql + " ORDER BY h.created_at DESC, h.id DESC LIMIT ?", args);
    util::CsvWriter csv;
    csv.row({"编号", "时间（" + zoneLabel(offsetMinutes) + "）", "会话ID", "触发类型", "触发原因", "上下文摘要"});
    for (auto& v : list) {
        auto r = transferRow(std::move(v.as_object()));
        csv.number(r.at("id").to_number<std::int64_t>())
            .text(localTime(textOf(r, "created_at"), offsetMinutes))
            .text(textOf(r, "session_id"))
            .text(textOf(r, "trigger_type_label"))
            .text(textOf(r, "trigger_detail"))
            .text(textOf(r, "context_summary"))
            .endRow();
    }
    return csv.take();
}

} // namespace qvo::analytics
