/*
 * Holds the table of open-interface operations and everything derived from it. build makes one
 * Operation per call, holding its key, group, method, path, descriptions, parameters, sample body
 * and sample response, notes and handler; operations() builds the table once. findOperation
 * matches a method and path against the table and fills the path parameters. invoke then either
 * returns the sample response to a sandbox caller or runs the handler. documentation() and
 * description() render the same table as a reference page and as an OpenAPI 3.0.3 document. Each
 * handler acquires its own connection and limits every query to the caller's tenant.
 */
#include "openapi/interface.h"

#include "billing/quotas.h"
#include "commerce/orders.h"
#include "conversation/inbound.h"
#include "services.h"
#include "util/text.h"

#include <algorithm>
#include <cctype>

namespace qvo::openapi {
namespace json = boost::json;

namespace {

// An absent, empty or unparsable limit gives the fallback, anything else is clamped to 1..max.
// Example with max 100: "0" gives 1 and "500" gives 100. stoi reads a leading number, so "12x"
// gives 12, and an out-of-range number throws and falls back.
int limitOf(const CallInput& in, int fallback, int max) {
    auto it = in.query.find("limit");
    if (it == in.query.end() || it->second.empty()) return fallback;
    try {
        return std::clamp(std::stoi(it->second), 1, max);
    } catch (const std::exception&) {
        return fallback;
    }
}

// A missing parameter and an empty one both come back empty, and callers treat empty as no filter.
std::string queryText(const CallInput& in, const std::string& name) {
    auto it = in.query.find(name);
    return it == in.query.end() ? std::string() : it->second;
}

// Error results carry only a detail field.
CallResult notFound(const char* what) { return {404, json::object{{"detail", what}}}; }
CallResult badInput(const std::string& what) { return {400, json::object{{"detail", what}}}; }

CallResult listSessions(Services& services, const Caller& c, const CallInput& in) {
    auto db = services.db.acquire();
    const auto status = queryText(in, "status");
    // The "? = '' OR" form turns a filter off when its value is empty, which is why status is
    // bound twice; newest first, 20 by default, at most 100.
    auto rows = db->queryJson("SELECT id, source AS channel, status, customer_name, last_message, created_at, ended_at "
                              "FROM conversations WHERE tenant_id = ? AND (? = '' OR status = ?) "
                              "ORDER BY created_at DESC LIMIT ?",
                              c.tenantId, status, status, limitOf(in, 20, 100));
    return {200, json::object{{"items", std::move(rows)}}};
}

CallResult sessionMessages(Services& services, const Caller& c, const CallInput& in) {
    auto db = services.db.acquire();
    // The id comes from the {id} segment that matchPath filled; at() throws if it is absent.
    const auto& id = in.path.at("id");
    // Ownership is checked first so another tenant's conversation answers 404, and the message
    // query repeats the tenant condition; messages run oldest first, 100 by default, at most 500.
    if (!db->scalarInt("SELECT 1 FROM conversations WHERE id = ? AND tenant_id = ?", id, c.tenantId))
        return notFound("会话不存在");
    auto rows = db->queryJson("SELECT id, sender, agent_name, content, media_type, created_at FROM messages "
                              "WHERE conversation_id = ? AND tenant_id = ? ORDER BY id LIMIT ?",
                              id, c.tenantId, limitOf(in, 100, 500));
    return {200, json::object{{"session_id", id}, {"items", std::move(rows)}}};
}

CallResult listCustomers(Services& services, const Caller& c, const CallInput& in) {
    auto db = services.db.acquire();
    const auto q = queryText(in, "q");
    // One pattern is matched against name, phone and email; an empty q lists customers without
    // searching, leaving out merged rows, highest id first.
    const auto like = "%" + q + "%";
    auto rows = db->queryJson("SELECT id, name, phone, email, lifecycle, last_seen_at FROM customers WHERE tenant_id = ? "
                              "AND merged = 0 AND (? = '' OR name LIKE ? OR phone LIKE ? OR email LIKE ?) "
                              "ORDER BY id DESC LIMIT ?",
                              c.tenantId, q, like, like, like, limitOf(in, 20, 100));
    return {200, json::object{{"items", std::move(rows)}}};
}

CallResult pushMessage(Services& services, const Caller& c, const CallInput& in) {
    if (!in.body.is_object()) return badInput("请求体须为 JSON 对象");
    const auto& b = in.body.as_object();
    // A key that is missing or not a string yields an empty string, so a wrong type fails the
    // required checks below.
    auto text = [&](const char* k) {
        auto* v = b.if_contains(k);
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    std::int64_t channelId = 0;
    // A channel_id that is missing or not an integer stays 0 and goes into the channel lookup as
    // 0.
    if (auto* v = b.if_contains("channel_id"); v && v->is_int64()) channelId = v->as_int64();
    const auto user = text("user_id"), content = text("text");
    // These are std::string sizes, so the limits count bytes of UTF-8 text, not characters.
    if (user.empty() || user.size() > 64) return badInput("user_id 必填（不超过 64 个字符）");
    if (content.empty() || content.size() > 4000) return badInput("text 必填（不超过 4000 个字符）");
    {
        // The connection lives only in this block and is released before receiveInbound runs.
        auto db = services.db.acquire();
        // Only a channel of kind api that belongs to the caller's tenant is accepted.
        if (!db->scalarInt("SELECT 1 FROM channels WHERE id = ? AND tenant_id = ? AND kind = 'api'", channelId, c.tenantId))
            return notFound("API 渠道不存在");
    }
    conversation::InboundMessage m;
    m.tenantId = c.tenantId;
    m.channelId = channelId;
    m.kind = "api";
    m.externalUser = user;
    m.customerName = text("user_name");
    m.text = content;
    // A blocked message becomes 400 and a spent session quota 403 with the billing detail;
    // otherwise the conversation id, whether it was created and its status are returned.
    auto r = conversation::receiveInbound(services, m);
    if (r.blocked) return badInput("消息包含敏感词，未送达");
    if (r.overQuota) return {403, json::object{{"detail", billing::kSessionsSpent}}};
    return {200, json::object{{"session_id", r.conversationId}, {"created", r.created}, {"status", r.status}}};
}

// The tenant's order archive (synchronised, called back and pushed orders of every platform) by order
// number or buyer phone, newest first.
CallResult queryOrders(Services& services, const Caller& c, const CallInput& in) {
    // An absent body arrives as null and is read as the empty static kEmpty, which outlives the
    // reference bound to it; any other non-object is refused.
    if (!in.body.is_null() && !in.body.is_object()) return badInput("请求体须为 JSON 对象");
    static const json::object kEmpty;
    const auto& b = in.body.is_object() ? in.body.as_object() : kEmpty;
    auto text = [&](const char* k) {
        auto* v = b.if_contains(k);
        // Values are trimmed, so whitespace-only input counts as empty.
        return v && v->is_string() ? util::trim(std::string(v->as_string())) : std::string();
    };
    const auto orderNo = text("order_no"), phone = text("phone"), platform = text("platform");
    if (orderNo.empty() && phone.empty()) return badInput("order_no 与 phone 至少填写一项");
    if (orderNo.size() > 64 || phone.size() > 32 || platform.size() > 32) return badInput("参数过长");
    std::int64_t limit = 10;
    // Only a JSON integer changes the limit, clamped to 1..50; any other type keeps 10.
    if (auto* v = b.if_contains("limit"); v && v->is_int64()) limit = std::clamp<std::int64_t>(v->as_int64(), 1, 50);
    auto db = services.db.acquire();
    // The join also requires the shop to belong to the same tenant, so another tenant's shop adds
    // nothing; empty filters are skipped as in listSessions, and orderRecord reshapes each row.
    auto rows = db->queryJson(std::string("SELECT ") + commerce::kOrderColumns +
                                  " FROM orders o LEFT JOIN platform_shops s ON s.id = o.shop_id AND s.tenant_id = "
                                  "o.tenant_id WHERE o.tenant_id = ? AND (? = '' OR o.order_no = ?) AND "
                                  "(? = '' OR o.customer_phone = ?) AND (? = '' OR o.platform = ?) "
                                  "ORDER BY o.order_time DESC, o.id DESC LIMIT ?",
                              c.tenantId, orderNo, orderNo, phone, phone, platform, platform, limit);
    json::array items;
    for (const auto& r : rows) items.push_back(commerce::orderRecord(r.as_object()));
    return {200, json::object{{"items", std::move(items)}}};
}

// Table order sets findOperation's search order, the order of documented groups and the order of
// entries within them; each sample response doubles as the body that sandbox callers receive.
std::vector<Operation> build() {
    std::vector<Operation> ops;
    ops.push_back({"sessions.list", "会话", "GET", "/api/openapi/sessions", "按时间倒序列出本租户的会话。",
                   "沙箱返回固定的两条演示会话。",
                   {{"status", "query", "string", false, "", "会话状态：ai、waiting、active、closed"},
                    {"limit", "query", "integer", false, "20", "条数，1–100"}},
                   nullptr,
                   json::object{{"items", json::array{json::object{{"id", "web:demo-1"}, {"channel", "web"}, {"status", "closed"},
                                                                   {"customer_name", "演示客户"}, {"last_message", "谢谢，已解决"},
                                                                   {"created_at", "2026-09-03T10:00:00"}, {"ended_at", "2026-09-03T10:12:00"}},
                                                      json::object{{"id", "web:demo-2"}, {"channel", "web"}, {"status", "active"},
                                                                   {"customer_name", "沙箱访客"}, {"last_message", "请问几点发货？"},
                                                                   {"created_at", "2026-09-03T11:00:00"}, {"ended_at", nullptr}}}}},
                   {"时间为 UTC，格式 YYYY-MM-DDTHH:MM:SS。"},
                   listSessions});
    // The path parameter is named like the {id} placeholder, which is the key matchPath fills in
    // in.path.
    ops.push_back({"sessions.messages", "会话", "GET", "/api/openapi/sessions/{id}/messages", "读取一个会话的消息记录。",
                   "沙箱对任意会话 ID 返回固定的演示消息。",
                   {{"id", "path", "string", true, "web:demo-1", "会话 ID"}, {"limit", "query", "integer", false, "", "条数，1–500"}},
                   nullptr,
                   json::object{{"session_id", "web:demo-1"},
                                {"items", json::array{json::object{{"id", 1}, {"sender", "customer"}, {"agent_name", ""},
                                                                   {"content", "你好，订单什么时候发货？"}, {"media_type", "text"},
                                                                   {"created_at", "2026-09-03T10:00:05"}},
                                                      json::object{{"id", 2}, {"sender", "agent"}, {"agent_name", "小林"},
                                                                   {"content", "今天下午发出。"}, {"media_type", "text"},
                                                                   {"created_at", "2026-09-03T10:00:40"}}}}},
                   {"会话不属于本租户时返回 404。"},
                   sessionMessages});
    ops.push_back({"customers.list", "客户", "GET", "/api/openapi/customers", "按姓名、手机号或邮箱查找客户。",
                   "沙箱返回一条固定的演示客户。",
                   {{"q", "query", "string", false, "", "关键词"}, {"limit", "query", "integer", false, "20", "条数，1–100"}},
                   nullptr,
                   json::object{{"items", json::array{json::object{{"id", 1}, {"name", "演示客户"}, {"phone", "13800000000"},
                                                                   {"email", "demo@example.com"}, {"lifecycle", "customer"},
                                                                   {"last_seen_at", "2026-09-03T10:12:00"}}}}},
                   {},
                   listCustomers});
    // Two operations carry a sample body, this one and orders.query; only for them do
    // documentation() and description() emit a body example.
    ops.push_back({"messages.push", "消息", "POST", "/api/openapi/messages",
                   "通过 API 渠道推入一条客户消息，进入与网页访客相同的应答流程。",
                   "沙箱只校验凭证，不创建会话。",
                   {{"channel_id", "body", "integer", true, "1", "API 渠道 ID"},
                    {"user_id", "body", "string", true, "u-1001", "你方系统中的客户 ID"},
                    {"user_name", "body", "string", false, "张三", "显示名"},
                    {"text", "body", "string", true, "你好", "消息内容"}},
                   json::object{{"channel_id", 1}, {"user_id", "u-1001"}, {"user_name", "张三"}, {"text", "你好"}},
                   json::object{{"session_id", "api:1:u-1001"}, {"created", true}, {"status", "ai"}},
                   {"回复通过 Webhook 事件 ai.replied / agent.replied 推送给你方。"},
                   pushMessage});
    // All of its parameters are marked body, so description() lists none of them as parameters and
    // shows them only in the requestBody example.
    ops.push_back({"orders.query", "订单", "POST", "/api/openapi/orders/query",
                   "按订单号或买家手机号查询本租户订单库中的订单（各平台同步、回调与推送入库的订单）。",
                   "沙箱对任意订单号返回固定的演示订单 SB202609030001。",
                   {{"order_no", "body", "string", false, "O202601010001", "订单号（与 phone 至少填一项）"},
                    {"phone", "body", "string", false, "", "买家手机号"},
                    {"platform", "body", "string", false, "", "平台代码：taobao、jd、pdd、douyin、jushuitan、inbound 等；空为全部"},
                    {"limit", "body", "integer", false, "10", "条数，1–50"}},
                   json::object{{"order_no", "O202601010001"}},
                   json::object{{"items", json::array{json::object{
                       {"id", 1}, {"platform", "taobao"}, {"shop_id", 1}, {"shop_name", "演示旗舰店"}, {"source", ""},
                       {"order_no", "SB202609030001"}, {"customer_name", "演示客户"}, {"customer_phone", "13800000000"},
                       {"total_amount", 199.0}, {"status", "shipping"}, {"status_text", "卖家已发货"},
                       {"order_time", "2026-09-03T10:00:00"}, {"created_at", "2026-09-03T10:00:00"},
                       {"last_sync_at", "2026-09-03T10:15:00"},
                       {"items", json::array{json::object{{"name", "演示商品"}, {"sku", "SKU-1"}, {"qty", 1}, {"price", 199.0}}}},
                       {"logistics", json::object{{"company", "顺丰速运"}, {"tracking_no", "SF1234567890"},
                                                  {"traces", json::array{json::object{{"time", "2026-09-03T18:00:00"},
                                                                                      {"desc", "已揽收"}}}}}}}}}},
                   {"金额单位为元。", "只查询本租户订单库，不实时调用电商平台接口。"},
                   queryOrders});
    return ops;
}

// Compares one segment at a time, each keeping its leading slash; a "/{name}" pattern segment
// captures the path segment without its slash. Example: /api/openapi/sessions/{id}/messages
// against /api/openapi/sessions/web:1/messages fills id with "web:1".
bool matchPath(std::string_view pattern, std::string_view path, std::map<std::string, std::string>& filled) {
    filled.clear();
    while (!pattern.empty() || !path.empty()) {
        // Both must run out together, so an extra or missing segment, trailing slash included,
        // fails; after a failure filled may keep entries from segments already read.
        if (pattern.empty() || path.empty()) return false;
        // Searching from index 1 skips the segment's own slash and finds where the next segment
        // starts.
        const auto pe = pattern.find('/', 1), se = path.find('/', 1);
        auto pseg = pattern.substr(0, pe), sseg = path.substr(0, se);
        if (pseg.size() > 2 && pseg[1] == '{') {
            // A placeholder needs at least one character after the slash, so an empty segment
            // never matches.
            if (sseg.size() < 2) return false;
            // substr(2, size - 3) drops the leading "/{" and the final character, taken as the
            // closing brace.
            filled[std::string(pseg.substr(2, pseg.size() - 3))] = std::string(sseg.substr(1));
        } else if (pseg != sseg) {
            return false;
        }
        pattern = pe == std::string_view::npos ? std::string_view() : pattern.substr(pe);
        path = se == std::string_view::npos ? std::string_view() : path.substr(se);
    }
    return true;
}

json::object paramJson(const Param& p) {
    return {{"name", p.name}, {"in", p.in}, {"type", p.type}, {"required", p.required}, {"sample", p.sample}, {"desc", p.desc}};
}

} // namespace

// A function-local static is initialised once even with concurrent first callers, so references
// and pointers into the table stay valid for the rest of the program.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> kOps = build();
    return kOps;
}

const Operation* findOperation(std::string_view method, std::string_view path, std::map<std::string, std::string>& filled) {
    // The first match in table order wins; methods are compared exactly, case included.
    for (const auto& op : operations())
        if (op.method == method && matchPath(op.path, path, filled)) return &op;
    return nullptr;
}

CallResult invoke(Services& services, const Caller& caller, const Operation& op, const CallInput& input) {
    // A sandbox caller gets the fixed sample with status 200 and the handler never runs, so it
    // reads and writes no tenant data.
    if (caller.sandbox) return {200, op.response};
    return op.run(services, caller, input);
}

json::object documentation() {
    // A std::map would list groups by name, so order keeps them in order of first appearance.
    std::map<std::string, json::array> groups;
    std::vector<std::string> order;
    for (const auto& op : operations()) {
        if (!groups.count(op.group)) order.push_back(op.group);
        json::array params;
        for (const auto& p : op.params) params.push_back(paramJson(p));
        json::array notes;
        for (const auto& n : op.notes) notes.push_back(json::value(n));
        json::object item{{"key", op.key}, {"method", op.method}, {"path", op.path}, {"desc", op.desc},
                          {"sandbox_note", op.sandboxNote}, {"params", std::move(params)}, {"response", op.response},
                          {"notes", std::move(notes)}};
        // Only operations with a sample body get a body key.
        if (!op.body.is_null()) item["body"] = op.body;
        groups[op.group].push_back(std::move(item));
    }
    json::array groupList;
    for (const auto& g : order) groupList.push_back(json::object{{"name", g}, {"items", groups[g]}});
    // total counts operations across all groups; the auth, envs and errors sections are fixed
    // text.
    return {
        {"version", "v3"},
        {"total", operations().size()},
        {"updated_at", "2026-12-17"},
        {"groups", std::move(groupList)},
        {"auth",
         json::object{{"desc", "每个请求携带应用凭证。简单方式：X-App-Id + X-App-Secret；签名方式（推荐）：密钥不出现在请求中，"
                               "X-Signature = HMAC-SHA256(密钥, 方法\\n路径含查询串\\n时间戳\\nNonce\\n请求体SHA256十六进制)。"},
                      {"headers", json::array{json::object{{"name", "X-App-Id"}, {"desc", "应用 ID（生产 ap_… 或沙箱 sb_…）"}},
                                              json::object{{"name", "X-App-Secret"}, {"desc", "应用密钥（简单方式）"}},
                                              json::object{{"name", "X-Timestamp"}, {"desc", "Unix 秒，与服务器相差不超过 5 分钟（签名方式）"}},
                                              json::object{{"name", "X-Nonce"}, {"desc", "8–64 位随机串，5 分钟内不可重复（签名方式）"}},
                                              json::object{{"name", "X-Signature"}, {"desc", "十六进制签名（签名方式）"}}}},
                      {"tips", json::array{"密钥只在创建与重置时展示一次，请妥善保存。", "超过 QPS 或日配额返回 429，并带 Retry-After 头。",
                                           "沙箱凭证返回演示数据，不读生产数据、不消耗生产配额。"}}}},
        {"envs", json::array{json::object{{"key", "sandbox"}, {"name", "沙箱环境"}, {"badge", "安全联调"},
                                          {"desc", "使用沙箱 App ID 与密钥，返回固定演示数据。"}},
                             json::object{{"key", "production"}, {"name", "生产环境"}, {"badge", "真实数据"},
                                          {"desc", "使用生产 App ID 与密钥，读写本租户数据并计入配额。"}}}},
        {"errors", json::array{json::object{{"status", 400}, {"desc", "参数错误"}},
                               json::object{{"status", 401}, {"desc", "凭证缺失、无效、签名错误、时间戳超窗或 Nonce 重复"}},
                               json::object{{"status", 403}, {"desc", "应用或沙箱凭证已停用"}},
                               json::object{{"status", 404}, {"desc", "资源不存在"}},
                               json::object{{"status", 429}, {"desc", "超过 QPS 上限或日配额"}}}},
    };
}

json::object description() {
    json::object paths;
    for (const auto& op : operations()) {
        json::array params;
        // Body parameters are left out because OpenAPI describes them under requestBody; path
        // parameters are always marked required, as OpenAPI demands.
        for (const auto& p : op.params)
            if (p.in != "body")
                params.push_back(json::object{{"name", p.name}, {"in", p.in}, {"required", p.required || p.in == "path"},
                                              {"description", p.desc}, {"schema", json::object{{"type", p.type}}}});
        json::object operation{{"operationId", op.key}, {"summary", op.desc}, {"tags", json::array{json::value(op.group)}},
                               {"parameters", std::move(params)},
                               {"responses", json::object{{"200", json::object{{"description", "成功"},
                                                                               {"content", json::object{{"application/json",
                                                                                    json::object{{"example", op.response}}}}}}}}}};
        if (!op.body.is_null())
            operation["requestBody"] = json::object{{"content", json::object{{"application/json", json::object{{"example", op.body}}}}}};
        std::string method = op.method;
        // OpenAPI path items are keyed by lowercase methods such as get and post.
        for (auto& ch : method) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Example: /api/openapi/sessions is stored as /openapi/sessions, which joined with the
        // servers url /api gives the real path.
        auto& entry = paths[op.path.substr(4)]; // without the /api prefix
        // operator[] creates a null value for a new path; making it an object lets operations on
        // the same path sit side by side under their method keys.
        if (!entry.is_object()) entry.emplace_object();
        entry.as_object()[method] = std::move(operation);
    }
    // Only the header scheme is declared, as AppId and AppSecret applied together.
    return {{"openapi", "3.0.3"},
            {"info", json::object{{"title", "Quelvo 开放接口"}, {"version", "v3"}}},
            {"servers", json::array{json::object{{"url", "/api"}}}},
            {"components", json::object{{"securitySchemes",
                                         json::object{{"AppId", json::object{{"type", "apiKey"}, {"in", "header"}, {"name", "X-App-Id"}}},
                                                      {"AppSecret", json::object{{"type", "apiKey"}, {"in", "header"}, {"name", "X-App-Secret"}}}}}}},
            {"security", json::array{json::object{{"AppId", json::array{}}, {"AppSecret", json::array{}}}}},
            {"paths", std::move(paths)}};
}

} // namespace qvo::openapi
