// Webhook administration: callbacks of the tenant (secret write-only), the event list, delivery logs with
// manual re-delivery, statistics; and the subscriber and job that deliver events.
#include "webhooks/routes.h"

#include "outbound/url.h"
#include "services.h"
#include "util/text.h"
#include "util/time.h"
#include "webhooks/delivery.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <cmath>
#include <cctype>
#include <iostream>
#include <mutex>

namespace qvo::webhooks {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every route in webhookRoutes uses this access rule: the admin role, with the request scoped to
// the caller's tenant.
const Access kAdmin = Access::roles({"admin"}).tenantScoped();

// Lowercases ASCII letters only; the cast to unsigned char keeps std::tolower defined for bytes
// above 127. Used so header names are compared case-insensitively.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A linear scan of the catalog, so an event code is valid only if it matches a catalog code
// exactly, case included.
bool knownEvent(std::string_view code) {
    for (const auto& [c, label] : eventCatalog())
        if (c == code) return true;
    return false;
}

// Custom headers: an object of text values; names are header tokens and may not take the platform's own
// X-Quelvo-* headers or the ones that frame the request.
json::object checkedHeaders(const json::value* v) {
    // Absent or JSON null means no custom headers; the caller then stores "{}".
    if (!v || v->is_null()) return {};
    if (!v->is_object()) badRequest("headers 须为 JSON 对象");
    json::object out;
    for (const auto& [key, value] : v->as_object()) {
        const std::string name(key);
        // Names must be 1 to 100 characters, and each character must be a letter, a digit or one
        // of the listed punctuation marks. For example, "X-Trace_Id" passes and "X Trace" fails on
        // the space.
        if (name.empty() || name.size() > 100) badRequest("请求头名称无效");
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
                badRequest("请求头名称无效：" + name);
        const auto l = lower(name);
        // rfind with position 0 is a prefix test, and it runs on the lowercased name, so any
        // casing of the reserved prefix is refused.
        if (l.rfind("x-quelvo-", 0) == 0) badRequest("不可覆盖平台保留头 " + name);
        if (l == "host" || l == "content-length" || l == "transfer-encoding" || l == "connection" || l == "content-type")
            badRequest("不可设置请求头 " + name);
        if (!value.is_string()) badRequest("请求头 " + name + " 的值须为文本");
        const auto& text = value.as_string();
        // A CR or LF inside a value would end the header line early, so both are refused, along
        // with values longer than 2000 characters.
        if (text.size() > 2000 || std::string_view(text).find_first_of("\r\n") != std::string_view::npos)
            badRequest("请求头 " + name + " 的值无效");
        // The key is kept as the caller wrote it; only the checks use the lowercased copy.
        out[key] = value;
    }
    // The count is checked after every entry has passed, so an object with 21 valid headers fails
    // only here.
    if (out.size() > 20) badRequest("自定义请求头最多 20 个");
    return out;
}

// Null or missing gives an empty list. Every element must be a catalog code, or the whole request
// fails. Duplicates are kept as sent.
json::array checkedEvents(const json::value* v) {
    json::array out;
    if (!v || v->is_null()) return out;
    if (!v->is_array()) badRequest("events 须为事件编码列表");
    for (const auto& e : v->as_array()) {
        if (!e.is_string() || !knownEvent(e.as_string())) badRequest("未知事件");
        out.push_back(e);
    }
    return out;
}

// A missing key reads as 0, which lies inside both ranges save() uses, so an omitted retry_max or
// timeout_sec is stored as 0. That is the value the kDefaultRetries and kDefaultTimeoutSec
// constants stand in for. The cast is lossless because v is already within lo..hi.
int boundedInt(RequestContext& ctx, const char* key, int lo, int hi) {
    auto v = ctx.optInt(key).value_or(0);
    if (v < lo || v > hi) badRequest(std::string(key) + " 须在 " + std::to_string(lo) + " 到 " + std::to_string(hi) + " 之间");
    return static_cast<int>(v);
}

// The address is trimmed before both checks, so surrounding spaces count toward neither the length
// limit nor the parse.
std::string checkedUrl(RequestContext& ctx) {
    auto url = util::trim(ctx.requireString("url"));
    if (url.size() > 1000) badRequest("回调地址过长");
    if (!outbound::parseUrl(url)) badRequest("回调地址须为 http:// 或 https:// 开头的完整地址");
    return url;
}

// Column indexes follow the order in kColumns. If the stored events or headers text fails to
// parse, the empty defaults are kept. Because events is parsed first, a bad headers column still
// leaves the parsed events in place.
json::object webhookJson(const store::Statement& st) {
    json::value events = json::array{}, headers = json::object{};
    try {
        events = json::parse(st.text(4));
        headers = json::parse(st.text(5));
    } catch (const std::exception&) {
    }
    return {{"id", st.int64(0)},
            {"name", st.text(1)},
            {"url", st.text(2)},
            {"secret", ""}, // write-only: never listed
            {"has_secret", !st.text(3).empty()},
            {"events", events},
            {"headers", headers},
            {"retry_max", st.int64(6)},
            {"timeout_sec", st.int64(7)},
            {"description", st.text(8)},
            {"active", st.int64(9) != 0},
            {"fail_count", st.int64(10)},
            {"disabled_reason", st.text(11)},
            {"last_error", st.text(12)},
            {"last_status", st.int64(13)},
            {"created_at", st.text(14)}};
}

// This list must stay in step with the numeric indexes read in webhookJson.
constexpr const char* kColumns = "id, name, url, secret, events, headers, retry_max, timeout_sec, description, active, "
                                 "fail_count, disabled_reason, last_error, last_status, created_at";

// Lists only the caller's tenant, newest first.
Response list(RequestContext& ctx) {
    auto st = ctx.db().prepare(std::string("SELECT ") + kColumns + " FROM webhooks WHERE tenant_id = ? ORDER BY id DESC");
    st.bindAll(ctx.tenantId());
    json::array items;
    while (st.step()) items.push_back(webhookJson(st));
    return http::items(std::move(items));
}

Response eventList(RequestContext&) {
    json::array items;
    for (const auto& [code, label] : eventCatalog()) items.push_back(json::object{{"code", code}, {"label", label}});
    return http::items(std::move(items));
}

// Gives the same not-found answer whether the id does not exist or belongs to another tenant.
void requireOwn(RequestContext& ctx, std::int64_t id) {
    if (!ctx.db().scalarInt("SELECT 1 FROM webhooks WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("回调不存在");
}

// Every field is validated before anything is written, so a bad field leaves the stored row
// untouched. Only an update may omit the secret to keep the stored one.
Response save(RequestContext& ctx, std::optional<std::int64_t> id) {
    const auto name = util::trim(ctx.requireString("name"));
    if (name.size() > 100) badRequest("名称过长");
    const auto url = checkedUrl(ctx);
    const auto& b = ctx.bodyObject();
    const auto events = json::serialize(checkedEvents(b.if_contains("events")));
    const auto headers = json::serialize(checkedHeaders(b.if_contains("headers")));
    const int retries = boundedInt(ctx, "retry_max", 0, 10);
    const int timeout = boundedInt(ctx, "timeout_sec", 0, 60);
    const auto description = util::trim(ctx.optString("description").value_or(""));
    const auto secret = ctx.optString("secret").value_or("");
    if (secret.size() > 200) badRequest("签名密钥过长");
    auto& db = ctx.db();
    // Taken from the job runner's clock, so created_at and the rotation deadline move with test
    // time.
    const auto at = now(ctx.services);
    if (!id) {
        db.exec("INSERT INTO webhooks (tenant_id, name, url, secret, events, headers, retry_max, timeout_sec, description, "
                "active, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)",
                ctx.tenantId(), name, url, ctx.services.secrets.seal(secret), events, headers, retries, timeout,
                description, util::formatUtc(at));
        return http::json(json::object{{"id", db.lastInsertId()}});
    }
    // Ownership is checked first, and the updates also filter by tenant_id.
    requireOwn(ctx, *id);
    // Both updates share one transaction, so a failure cannot leave new settings beside a
    // half-rotated secret. For example, at time T the old sealed secret moves to previous_secret
    // with previous_until set to T + 86400. If no secret was stored before, previous_until stays
    // empty.
    db.transaction([&] {
        db.exec("UPDATE webhooks SET name = ?, url = ?, events = ?, headers = ?, retry_max = ?, timeout_sec = ?, "
                "description = ? WHERE id = ? AND tenant_id = ?",
                name, url, events, headers, retries, timeout, description, *id, ctx.tenantId());
        // A new secret replaces the stored one; the old one keeps signing beside it for the rotation window.
        if (!secret.empty())
            db.exec("UPDATE webhooks SET previous_secret = secret, previous_until = CASE WHEN secret = '' THEN '' ELSE ? END, "
                    "secret = ? WHERE id = ? AND tenant_id = ?",
                    util::formatUtc(at + kRotationWindowSec), ctx.services.secrets.seal(secret), *id, ctx.tenantId());
    });
    return ok();
}

Response create(RequestContext& ctx) { return save(ctx, std::nullopt); }
Response update(RequestContext& ctx) { return save(ctx, ctx.pathInt("id")); }

// The callback row and its pending deliveries change together, so the job never finds a pending
// row whose callback is gone. Rows that were already sent or failed keep their status.
Response remove(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    requireOwn(ctx, id);
    auto& db = ctx.db();
    db.transaction([&] {
        db.exec("DELETE FROM webhooks WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
        db.exec("UPDATE webhook_deliveries SET status = 'failed', next_at = '', error = '回调已删除，未推送' "
                "WHERE webhook_id = ? AND tenant_id = ? AND status = 'pending'",
                id, ctx.tenantId());
    });
    return ok();
}

// Resetting fail_count restarts the count toward kDisableAfter. The call does not check that the
// callback was stopped, so repeating it is harmless.
Response enable(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    requireOwn(ctx, id);
    ctx.db().exec("UPDATE webhooks SET active = 1, fail_count = 0, disabled_reason = '' WHERE id = ? AND tenant_id = ?",
                  id, ctx.tenantId());
    return ok();
}

// The ping uses the same row, payload shape and sending path as event deliveries, so its result is
// stored like theirs and returned at once.
Response test(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    requireOwn(ctx, id);
    const auto at = now(ctx.services);
    const auto deliveryId = newDeliveryId();
    const auto payload = payloadFor(deliveryId, kTestEvent, ctx.tenantId(),
                                    json::object{{"message", "这是一条测试推送"}, {"webhook_id", id}}, at);
    auto row = addDelivery(ctx.db(), ctx.tenantId(), id, deliveryId, kTestEvent, payload, at);
    ctx.db().exec("UPDATE webhook_deliveries SET next_at = '' WHERE id = ?", row); // sent here, not by the job
    return http::json(deliverOnce(ctx.services, ctx.tenantId(), row));
}

// The source row is looked up within the tenant, and then its callback must still belong to the
// tenant. If the callback has been deleted, this answers not found.
Response retry(RequestContext& ctx) {
    const auto rowId = ctx.pathInt("id");
    auto& db = ctx.db();
    auto st = db.prepare("SELECT webhook_id, delivery_id, event, payload FROM webhook_deliveries WHERE id = ? AND tenant_id = ?");
    st.bindAll(rowId, ctx.tenantId());
    if (!st.step()) notFound("推送记录不存在");
    const auto webhookId = st.int64(0);
    const auto deliveryId = st.text(1), event = st.text(2), payload = st.text(3);
    requireOwn(ctx, webhookId);
    // A new row copies the delivery id, event and payload unchanged, so receivers can recognise
    // the repeat and the first attempt stays in the logs.
    auto row = addDelivery(db, ctx.tenantId(), webhookId, deliveryId, event, payload, now(ctx.services));
    db.exec("UPDATE webhook_deliveries SET next_at = '' WHERE id = ?", row);
    return http::json(deliverOnce(ctx.services, ctx.tenantId(), row));
}

// Only rows with at least one attempt are listed. The "failed" filter means anything other than
// success.
Response logs(RequestContext& ctx) {
    std::string sql = "SELECT d.id FROM webhook_deliveries d WHERE d.tenant_id = ? AND d.attempts > 0";
    auto status = ctx.queryParam("status").value_or("");
    if (status == "success") sql += " AND d.status = 'success'";
    else if (status == "failed") sql += " AND d.status <> 'success'";
    const auto event = ctx.queryParam("event").value_or("");
    const auto webhook = ctx.queryInt("webhook_id", 0);
    // Each filter is bound twice: an empty event or a webhook_id of 0 makes its condition true,
    // turning that filter off. At most the newest 100 rows are returned.
    sql += " AND (? = '' OR d.event = ?) AND (? = 0 OR d.webhook_id = ?) ORDER BY d.id DESC LIMIT 100";
    auto& db = ctx.db();
    std::vector<std::int64_t> ids;
    {
        auto st = db.prepare(sql);
        st.bindAll(ctx.tenantId(), event, event, webhook, webhook);
        while (st.step()) ids.push_back(st.int64(0));
    }
    json::array items;
    for (auto id : ids) items.push_back(deliveryJson(db, ctx.tenantId(), id));
    return http::items(std::move(items));
}

// success_rate is a percentage with one decimal. For example, 2 successes out of 3 gives
// round(666.67) = 667, then 66.7. With no attempted rows, the rate is 0.0 and no division happens.
Response stats(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto hooks = db.scalarInt("SELECT COUNT(*) FROM webhooks WHERE tenant_id = ?", ctx.tenantId()).value_or(0);
    const auto total = db.scalarInt("SELECT COUNT(*) FROM webhook_deliveries WHERE tenant_id = ? AND attempts > 0",
                                    ctx.tenantId()).value_or(0);
    const auto success = db.scalarInt("SELECT COUNT(*) FROM webhook_deliveries WHERE tenant_id = ? AND status = 'success'",
                                      ctx.tenantId()).value_or(0);
    const double rate = total ? std::round(1000.0 * static_cast<double>(success) / static_cast<double>(total)) / 10.0 : 0.0;
    return http::json(json::object{{"summary", json::object{{"webhooks", hooks},
                                                      {"total", total},
                                                      {"success", success},
                                                      {"failed", total - success},
                                                      {"success_rate", rate}}}});
}

// One per service instance: the subscription and the delivery pool.
struct Running {
    // Serialises start and stop.
    std::mutex mutex;
    // Set by start and cleared by stop, so stop can tell whether a start happened.
    Services* services = nullptr;
    std::uint64_t subscription = 0;
    std::unique_ptr<boost::asio::thread_pool> pool;
    // True from the moment a batch is queued until it finishes.
    std::atomic<bool> busy{false};
};

void start(const std::shared_ptr<Running>& r, Services& services) {
    std::lock_guard lock(r->mutex);
    r->services = &services;
    // A single thread, so batches never run side by side.
    r->pool = std::make_unique<boost::asio::thread_pool>(1);
    r->subscription = services.events.subscribe("", [&services](const events::Event& e) {
        // Events with no tenant (tenantId 0 or below) are not delivered.
        if (e.tenantId > 0) enqueue(services, e);
    });
    // The job only hands the batch to the pool, so a slow receiver never holds the other jobs.
    services.jobs.add("webhook-deliveries", jobs::Schedule::every(std::chrono::seconds(1)), [r, &services](jobs::TimePoint) {
        // exchange returns the previous value. While a batch is queued or running, the tick is
        // dropped instead of stacking more work in the pool.
        if (r->busy.exchange(true)) return;
        boost::asio::post(*r->pool, [r, &services] {
            try {
                // Repeats until a pass attempts nothing, so a backlog drains within one run.
                while (deliverDue(services) > 0) {
                }
            } catch (const std::exception& e) {
                std::cerr << "[webhooks] delivery run failed: " << e.what() << "\n";
            }
            // Reached after an exception too, so the next tick can start a fresh run.
            r->busy = false;
        });
    });
}

// The subscription goes first so no new deliveries are written, and then join waits for the
// running batch before the pool is destroyed.
void stop(const std::shared_ptr<Running>& r) {
    std::lock_guard lock(r->mutex);
    if (!r->services) return;
    r->services->events.unsubscribe(r->subscription);
    if (r->pool) r->pool->join();
    r->pool.reset();
    r->services = nullptr;
}

} // namespace

// The two routes that send a delivery inside the request, test and retry, are the ones wrapped in
// cpuHeavy.
std::vector<Route> webhookRoutes() {
    return {
        {Verb::get, "/api/webhooks/events", kAdmin, eventList, "events a callback can subscribe to"},
        {Verb::get, "/api/webhooks", kAdmin, list, "the tenant's callbacks (secrets never listed)"},
        {Verb::post, "/api/webhooks", kAdmin, create, "add a callback"},
        {Verb::put, "/api/webhooks/{id}", kAdmin, update, "change a callback (empty secret keeps the stored one)"},
        {Verb::delete_, "/api/webhooks/{id}", kAdmin, remove, "delete a callback"},
        {Verb::post, "/api/webhooks/{id}/enable", kAdmin, enable, "re-enable a stopped callback"},
        cpuHeavy({Verb::post, "/api/webhooks/{id}/test", kAdmin, test, "send a test delivery now"}),
        {Verb::get, "/api/webhooks/logs", kAdmin, logs, "latest deliveries (status, event, webhook_id filters)"},
        cpuHeavy({Verb::post, "/api/webhooks/logs/{id}/retry", kAdmin, retry, "deliver again under the same delivery id"}),
        {Verb::get, "/api/webhooks/stats", kAdmin, stats, "delivery statistics"},
    };
}

void registerRoutes(Registry& registry) {
    registry.addRoutes(webhookRoutes());
    // Both hooks capture the same state, so stop sees the pool and subscription that start
    // created.
    auto state = std::make_shared<Running>();
    registry.onStart([state](Services& services) { start(state, services); });
    registry.onStop([state] { stop(state); });
}

} // namespace qvo::webhooks
