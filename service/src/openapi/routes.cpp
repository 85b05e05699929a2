// Open platform: the tenant's applications (secrets shown once, kept hashed and sealed), the documentation,
// the description export and the console; and the open interface itself, one route per documented operation.
#include "openapi/routes.h"

#include "openapi/auth.h"
#include "openapi/interface.h"
#include "services.h"
#include "storage/sigv4.h"
#include "util/text.h"
#include "util/time.h"

#include <boost/url/parse.hpp>
#include <sodium.h>

#include <chrono>

namespace qvo::openapi {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Shared by every management route in openapiRoutes. The open-interface routes use Access::open()
// instead and authenticate inside openHandler.
const Access kAdmin = Access::roles({"admin"}).tenantScoped();

// Returns two hex characters per random byte from libsodium, so randomText(8) gives 16 characters
// and randomText(24) gives 48. An app id is therefore "ap_" plus 16 characters, and a secret is
// "sk_" plus 48.
std::string randomText(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte is written high nibble first, so 0xA7 becomes "a7".
    for (unsigned char b : raw) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::time_t nowSeconds() { return std::time(nullptr); }

// Per-second buckets of this process; credentials are random and unique, so instances in one process
// (tests) never share a bucket.
RateLimiter& limiter() {
    // A function-local static built on first use. openHandler and console both reach the same
    // instance, so console calls and real calls fill the same per-credential buckets.
    static RateLimiter instance;
    return instance;
}

struct Secret {
    std::string plain, hash, sealed;
};
// Only the hash and the sealed copy are written by the callers. The plain text goes back in that
// one response and is not stored.
Secret newSecret(Services& services) {
    Secret s;
    s.plain = "sk_" + randomText(24);
    s.hash = storage::sha256Hex(s.plain);
    s.sealed = services.secrets.seal(s.plain);
    return s;
}

// An unknown id and another tenant's id both answer not found, so the reply does not tell them
// apart. The UPDATE and DELETE statements below still repeat the tenant_id condition.
std::int64_t ownApp(RequestContext& ctx, std::int64_t id) {
    if (!ctx.db().scalarInt("SELECT 1 FROM openapi_apps WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("应用不存在");
    return id;
}

// Used by both create and update. Omitted limits fall back to 10 per second and 10000 per day, so
// an update without them resets the limits rather than keeping the old ones. The name length is
// counted in bytes, not characters.
void readLimits(RequestContext& ctx, std::string& name, std::int64_t& qps, std::int64_t& day) {
    name = util::trim(ctx.requireString("name"));
    if (name.size() > 100) badRequest("应用名称过长");
    qps = ctx.optInt("qps_limit").value_or(10);
    day = ctx.optInt("day_limit").value_or(10000);
    if (qps < 1 || qps > 1000) badRequest("QPS 上限须在 1 到 1000 之间");
    if (day < 1 || day > 1000000) badRequest("日调用上限须在 1 到 1000000 之间");
}

Response listApps(RequestContext& ctx) {
    // The first ten characters of formatUtc's text are the day key of openapi_usage. The purge job
    // in registerRoutes cuts the same key from utcFromNow.
    const auto today = util::formatUtc(nowSeconds()).substr(0, 10);
    // Two correlated subqueries read today's count for the production and the sandbox credential,
    // and COALESCE turns a missing usage row into 0. The sandbox_app_id <> '' guard stops an app
    // without a sandbox credential from matching usage rows keyed by the empty string.
    auto items = ctx.db().queryJson(
        "SELECT a.id, a.name, a.app_id, a.active, a.qps_limit, a.day_limit, "
        "COALESCE((SELECT calls FROM openapi_usage u WHERE u.credential = a.app_id AND u.day = ?), 0) AS day_count, "
        "a.sandbox_app_id, a.sandbox_active, "
        "COALESCE((SELECT calls FROM openapi_usage u WHERE u.credential = a.sandbox_app_id AND a.sandbox_app_id <> '' "
        "AND u.day = ?), 0) AS sandbox_day_count, a.created_at FROM openapi_apps a WHERE a.tenant_id = ? ORDER BY a.id DESC",
        today, today, ctx.tenantId());
    // The stored 0/1 flags are turned into JSON booleans for the client.
    for (auto& item : items) {
        auto& o = item.as_object();
        o["active"] = o["active"].to_number<std::int64_t>() != 0;
        o["sandbox_active"] = o["sandbox_active"].to_number<std::int64_t>() != 0;
    }
    return http::items(std::move(items));
}

Response createApp(RequestContext& ctx) {
    std::string name;
    std::int64_t qps = 0, day = 0;
    readLimits(ctx, name, qps, day);
    auto secret = newSecret(ctx.services);
    const auto appId = "ap_" + randomText(8);
    ctx.db().exec("INSERT INTO openapi_apps (tenant_id, name, app_id, secret_hash, secret_sealed, active, qps_limit, "
                  "day_limit, created_at) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)",
                  ctx.tenantId(), name, appId, secret.hash, secret.sealed, qps, day, util::nowUtc());
    // lastInsertId is read on the same connection right after the INSERT, so it names this row.
    return http::json(json::object{{"id", ctx.db().lastInsertId()}, {"app_id", appId}, {"secret", secret.plain}});
}

Response updateApp(RequestContext& ctx) {
    // Ownership is checked before the body is validated, so another tenant's id answers not found
    // and never a validation error.
    const auto id = ownApp(ctx, ctx.pathInt("id"));
    std::string name;
    std::int64_t qps = 0, day = 0;
    readLimits(ctx, name, qps, day);
    ctx.db().exec("UPDATE openapi_apps SET name = ?, qps_limit = ?, day_limit = ? WHERE id = ? AND tenant_id = ?", name,
                  qps, day, id, ctx.tenantId());
    return ok();
}

Response resetSecret(RequestContext& ctx) {
    const auto id = ownApp(ctx, ctx.pathInt("id"));
    auto secret = newSecret(ctx.services);
    ctx.db().exec("UPDATE openapi_apps SET secret_hash = ?, secret_sealed = ? WHERE id = ? AND tenant_id = ?", secret.hash,
                  secret.sealed, id, ctx.tenantId());
    // The public app id stays the same across a reset; only the secret pair is replaced.
    auto appId = ctx.db().scalarText("SELECT app_id FROM openapi_apps WHERE id = ?", id).value_or("");
    return http::json(json::object{{"app_id", appId}, {"secret", secret.plain}});
}

Response newSandbox(RequestContext& ctx) {
    const auto id = ownApp(ctx, ctx.pathInt("id"));
    auto secret = newSecret(ctx.services);
    const auto sandboxId = "sb_" + randomText(8);
    // Replaces any earlier sandbox id and secret outright and re-enables the sandbox, even if it
    // had been switched off.
    ctx.db().exec("UPDATE openapi_apps SET sandbox_app_id = ?, sandbox_secret_hash = ?, sandbox_secret_sealed = ?, "
                  "sandbox_active = 1 WHERE id = ? AND tenant_id = ?",
                  sandboxId, secret.hash, secret.sealed, id, ctx.tenantId());
    return http::json(json::object{{"sandbox_app_id", sandboxId}, {"secret", secret.plain}});
}

Response toggleSandbox(RequestContext& ctx) {
    const auto id = ownApp(ctx, ctx.pathInt("id"));
    // 1 - flag flips 0 and 1 in one statement. Ownership was already checked, so zero changed rows
    // can only mean the sandbox id is still empty.
    if (ctx.db().exec("UPDATE openapi_apps SET sandbox_active = 1 - sandbox_active WHERE id = ? AND tenant_id = ? AND "
                      "sandbox_app_id <> ''",
                      id, ctx.tenantId()) == 0)
        badRequest("该应用尚未生成沙箱凭证");
    return ok();
}

Response toggleApp(RequestContext& ctx) {
    const auto id = ownApp(ctx, ctx.pathInt("id"));
    ctx.db().exec("UPDATE openapi_apps SET active = 1 - active WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    return ok();
}

Response removeApp(RequestContext& ctx) {
    const auto id = ownApp(ctx, ctx.pathInt("id"));
    ctx.db().exec("DELETE FROM openapi_apps WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    return ok();
}

Response docs(RequestContext&) { return http::json(documentation()); }
Response exportDescription(RequestContext&) {
    auto r = http::json(description());
    // Sent as a file download, so browsers save the description instead of showing it.
    r.header("Content-Disposition", "attachment; filename=\"quelvo-openapi.json\"");
    return r;
}

Response refusal(const Refusal& r) {
    auto res = errorResponse(r.status, r.detail);
    // Retry-After is added only when the refusal carries a positive wait in seconds.
    if (r.retryAfter > 0) res.header("Retry-After", std::to_string(r.retryAfter));
    return res;
}

// Flattens the console's "params" object into query text. Strings are kept as they are, other
// non-null values are serialized (5 becomes "5", true becomes "true") and nulls are dropped. A
// missing or non-object value gives an empty map.
std::map<std::string, std::string> textMap(const json::value* v) {
    std::map<std::string, std::string> out;
    if (!v || !v->is_object()) return out;
    for (const auto& [k, val] : v->as_object()) {
        if (val.is_string()) out[std::string(k)] = std::string(val.as_string());
        else if (!val.is_null()) out[std::string(k)] = json::serialize(val);
    }
    return out;
}

// The console: calls one documented operation as the caller's own application, counted like any call.
Response console(RequestContext& ctx) {
    // This is the row id in openapi_apps, not the public app id. The public id is looked up below.
    const auto appRow = ctx.requireInt("app_id");
    // The console uses the sandbox unless the body sends sandbox false.
    const bool sandbox = ctx.optBool("sandbox", true);
    const auto method = ctx.requireString("method");
    auto pathText = ctx.requireString("path");
    auto credential = ctx.db().scalarText(sandbox ? "SELECT sandbox_app_id FROM openapi_apps WHERE id = ? AND tenant_id = ?"
                                                  : "SELECT app_id FROM openapi_apps WHERE id = ? AND tenant_id = ?",
                                          appRow, ctx.tenantId());
    if (!credential) notFound("应用不存在");
    // sandbox_app_id stays empty until newSandbox runs. This check can fire only in sandbox mode,
    // because createApp always sets app_id.
    if (credential->empty()) badRequest("该应用尚未生成沙箱凭证");
    // The typed path is URL-encoded; placeholders are matched on its decoded segments.
    if (pathText.find('?') != std::string::npos) pathText = pathText.substr(0, pathText.find('?'));
    // Segments are decoded, so "/x/a%2Fb" yields the segment "a/b". The check on filled values
    // below refuses any placeholder that ends up holding a '/'.
    auto decoded = boost::urls::parse_origin_form(pathText);
    if (!decoded) badRequest("接口路径无效");
    std::string path;
    for (auto seg : decoded->segments()) path += "/" + std::string(seg);
    std::map<std::string, std::string> filled;
    const auto* op = findOperation(method, path, filled);
    if (!op) badRequest("只能调用开放接口文档中列出的接口");
    for (const auto& [k, v] : filled)
        if (v.find('/') != std::string::npos) badRequest("路径参数无效");

    // The credential is resolved the same way as for an outside call. The tenant is compared
    // again, so the console can act only as the tenant's own application.
    auto caller = callerOf(ctx.db(), *credential);
    if (!caller || caller->tenantId != ctx.tenantId()) notFound("应用不存在");
    // A disabled credential does not fail the console request. It comes back as a 403 inside a
    // normal JSON reply, like every other outcome.
    const auto active = ctx.db().scalarInt(sandbox ? "SELECT sandbox_active FROM openapi_apps WHERE id = ?"
                                                   : "SELECT active FROM openapi_apps WHERE id = ?",
                                           appRow);
    const auto started = std::chrono::steady_clock::now();
    CallResult result;
    if (!active.value_or(0)) {
        result = {403, json::object{{"detail", sandbox ? "沙箱凭证已停用" : "应用已停用"}}};
    } else if (auto refused = admit(ctx.db(), limiter(), *caller, nowSeconds())) {
        result = {refused->status, json::object{{"detail", refused->detail}}};
    } else {
        CallInput input;
        input.path = filled;
        input.query = textMap(ctx.bodyObject().if_contains("params"));
        if (auto* b = ctx.bodyObject().if_contains("body")) input.body = *b;
        // An HttpError thrown by the operation becomes the result's status and detail. Other
        // exception types are not caught here.
        try {
            result = invoke(ctx.services, *caller, *op, input);
        } catch (const HttpError& e) {
            result = {e.status(), json::object{{"detail", e.detail()}}};
        }
    }
    // The elapsed time covers admission and the operation run, but not the lookups above.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // ok is true only for statuses from 200 to 299.
    return http::json(json::object{{"ok", result.status >= 200 && result.status < 300},
                             {"status", result.status},
                             {"elapsed_ms", ms},
                             {"sandbox", sandbox},
                             {"body", result.body}});
}

// One real route of the open interface: authenticate, admit, run.
Handler openHandler(const Operation& op) {
    // op is captured by reference to an element of operations(), so that table has to outlive the
    // registered routes.
    return [&op](RequestContext& ctx) -> Response {
        auto who = authenticate(ctx, nowSeconds());
        if (auto* r = std::get_if<Refusal>(&who)) return refusal(*r);
        const auto& caller = std::get<Caller>(who);
        // Admission runs only after authentication succeeds, so a refused credential adds nothing
        // to the limiter.
        if (auto r = admit(ctx.db(), limiter(), caller, nowSeconds())) return refusal(*r);
        CallInput input;
        // Path placeholders come from the router's matched params, unlike the console, which fills
        // them from findOperation.
        input.path = ctx.params;
        input.query = ctx.query;
        input.body = ctx.body;
        auto result = invoke(ctx.services, caller, op, input);
        return http::json(result.body, result.status);
    };
}

} // namespace

std::vector<Route> openapiRoutes() {
    std::vector<Route> routes = {
        {Verb::get, "/api/openapi/apps", kAdmin, listApps, "the tenant's open-platform applications"},
        {Verb::post, "/api/openapi/apps", kAdmin, createApp, "issue an application (secret answered once)"},
        {Verb::put, "/api/openapi/apps/{id}", kAdmin, updateApp, "rename an application, change its limits"},
        {Verb::post, "/api/openapi/apps/{id}/reset-secret", kAdmin, resetSecret, "new production secret (answered once)"},
        {Verb::post, "/api/openapi/apps/{id}/sandbox", kAdmin, newSandbox, "new sandbox credential (secret answered once)"},
        {Verb::post, "/api/openapi/apps/{id}/sandbox/toggle", kAdmin, toggleSandbox, "enable or disable the sandbox credential"},
        {Verb::post, "/api/openapi/apps/{id}/toggle", kAdmin, toggleApp, "enable or disable the production credential"},
        {Verb::delete_, "/api/openapi/apps/{id}", kAdmin, removeApp, "delete an application and both credentials"},
        {Verb::get, "/api/openapi/docs", kAdmin, docs, "interface documentation"},
        {Verb::get, "/api/openapi/export", kAdmin, exportDescription, "OpenAPI 3 description"},
        {Verb::post, "/api/openapi/console", kAdmin, console, "call a documented operation as one of the tenant's applications"},
    };
    for (const auto& op : operations()) {
        // Any method other than POST, PUT or DELETE is routed as GET.
        Verb verb = op.method == "POST" ? Verb::post : op.method == "PUT" ? Verb::put : op.method == "DELETE" ? Verb::delete_ : Verb::get;
        routes.push_back({verb, op.path, Access::open(), openHandler(op), "open interface: " + op.desc});
    }
    return routes;
}

void registerRoutes(Registry& registry) {
    registry.addRoutes(openapiRoutes());
    // Every 60 seconds the job drops expired nonces and usage rows older than three days. Days are
    // compared as text; with cutoff D = utcFromNow(-259200)'s date, days D through today are kept.
    registry.onStart([](Services& services) {
        services.jobs.add("openapi-nonce-purge", jobs::Schedule::every(std::chrono::seconds(60)), [&services](jobs::TimePoint) {
            // The job runs outside any request, so it takes its own connection from the pool.
            auto db = services.db.acquire();
            db->exec("DELETE FROM openapi_nonces WHERE expires_at < ?", util::nowUtc());
            db->exec("DELETE FROM openapi_usage WHERE day < ?", util::utcFromNow(-3 * 86400).substr(0, 10));
        });
    });
}

} // namespace qvo::openapi
