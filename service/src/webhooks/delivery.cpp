/*
 * Delivers tenant events to webhook URLs through a queue of pending rows. enqueue writes one
 * webhook_deliveries row per active, subscribed webhook, due at once. deliverDue polls for due
 * rows, leases a batch and attempts each one, while deliverOnce sends a single row on request.
 * Each attempt loads the webhook's URL, secrets, headers and limits, then signs and POSTs the
 * stored payload. record then updates the row and the webhook's failure counter together,
 * rescheduling automatic failures with growing back-off and switching off a webhook after
 * kDisableAfter consecutive failures.
 */
#include "webhooks/delivery.h"

#include "channels/platform_crypto.h"
#include "outbound/http_client.h"
#include "services.h"
#include "util/time.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace qvo::webhooks {
namespace json = boost::json;

namespace {

// Bytes of the response body kept on the delivery row, cut by clip.
constexpr std::size_t kResponseKept = 500;
constexpr long long kClaimLeaseSec = 300; // a claimed delivery is not taken again for this long
constexpr int kBatch = 50;

// Cuts to at most max bytes, then drops trailing continuation bytes and the lead byte before them,
// so the result never ends inside a UTF-8 sequence. Example: a 3-byte character cut after its
// second byte loses both of those bytes.
std::string clip(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    text.resize(max);
    // Do not end inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
    return text;
}

// Seconds until the next automatic attempt after `failed` failed attempts: 10 s, 30 s, 90 s … at most 1 h.
long long backoffSeconds(int failed) {
    // Triples from 10 s once per failure after the first: 10, 30, 90, 270, 810, 2430; the seventh
    // failure would reach 7290 s, so the cap of 3600 applies from there on.
    long long s = 10;
    for (int i = 1; i < failed && s < 3600; ++i) s *= 3;
    return std::min(s, 3600LL);
}

struct Target {
    std::int64_t id = 0;
    std::string url;
    // The current secret first, then the previous one while its grace period lasts; when empty,
    // the request goes unsigned.
    std::vector<std::string> secrets;
    json::object headers;
    int retries = kDefaultRetries;
    int timeoutSec = kDefaultTimeoutSec;
    bool active = false;
};

// Returns nothing when the webhook is gone or belongs to another tenant. The previous secret is
// added only when a current one exists and previous_until, compared as formatted UTC text, is
// later than at. Headers that are not a JSON object, or do not parse, are ignored.
std::optional<Target> loadTarget(Services& services, store::Connection& db, std::int64_t tenantId,
                                 std::int64_t webhookId, std::time_t at) {
    auto st = db.prepare("SELECT id, url, secret, previous_secret, previous_until, headers, retry_max, timeout_sec, "
                         "active FROM webhooks WHERE id = ? AND tenant_id = ?");
    st.bindAll(webhookId, tenantId);
    if (!st.step()) return std::nullopt;
    Target t;
    t.id = st.int64(0);
    t.url = st.text(1);
    if (auto s = services.secrets.open(st.text(2)); s && !s->empty()) t.secrets.push_back(*s);
    if (!t.secrets.empty() && st.text(4) > util::formatUtc(at))
        if (auto old = services.secrets.open(st.text(3)); old && !old->empty()) t.secrets.push_back(*old);
    try {
        auto h = json::parse(st.text(5));
        if (h.is_object()) t.headers = h.as_object();
    } catch (const std::exception&) {
    }
    if (st.int64(6) > 0) t.retries = static_cast<int>(st.int64(6));
    if (st.int64(7) > 0) t.timeoutSec = static_cast<int>(st.int64(7));
    t.active = st.int64(8) != 0;
    return t;
}

struct Outcome {
    int status = 0;
    long long ms = 0;
    std::string error;
    std::string response;
    bool ok() const { return status >= 200 && status < 300; }
};

// POSTs the stored body with redirects off, the webhook's timeout and a 64 KiB response cap. The
// webhook's string headers come first, then the fixed ones; the timestamp header carries at, the
// same value that is signed. A non-2xx status or any thrown error becomes the error text.
Outcome send(Services& services, const Target& target, const std::string& deliveryId, const std::string& event,
             const std::string& body, std::time_t at) {
    outbound::Request req;
    req.method = "POST";
    req.url = target.url;
    req.body = body;
    req.followRedirects = false;
    req.timeout = std::chrono::seconds(target.timeoutSec);
    req.maxResponseBytes = 64 * 1024;
    for (const auto& [name, value] : target.headers)
        if (value.is_string()) req.headers.emplace_back(std::string(name), std::string(value.as_string()));
    const auto ts = std::to_string(at);
    req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    req.headers.emplace_back("User-Agent", "Quelvo-Webhook/1");
    req.headers.emplace_back("X-Quelvo-Event", event);
    req.headers.emplace_back("X-Quelvo-Delivery", deliveryId);
    req.headers.emplace_back("X-Quelvo-Timestamp", ts);
    if (!target.secrets.empty()) req.headers.emplace_back("X-Quelvo-Signature", signatureHeader(target.secrets, ts, body));

    Outcome out;
    const auto started = std::chrono::steady_clock::now();
    try {
        auto res = services.outbound.send(req);
        out.status = res.status;
        out.response = clip(res.body, kResponseKept);
        if (!out.ok()) out.error = "HTTP " + std::to_string(res.status);
    } catch (const outbound::Error& e) {
        out.error = e.kind() == outbound::Error::Kind::Refused ? std::string("地址被出站安全策略拒绝：") + e.what()
                                                                  : std::string("连接失败：") + e.what();
    } catch (const std::exception& e) {
        out.error = std::string("连接失败：") + e.what();
    }
    out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return out;
}

// Records one attempt on the delivery row and on its callback. `automatic` rows go back to pending while
// retries remain.
void record(store::Connection& db, std::int64_t tenantId, std::int64_t rowId, const Target& target,
            const Outcome& out, bool automatic, std::time_t at) {
    // One transaction changes the delivery row and the webhook's counters together. Example with
    // retries 3: failures on attempts 1 to 3 return the row to pending, due 10, 30 and 90 s later;
    // a failing fourth attempt leaves it failed. Manual attempts are never rescheduled.
    db.transaction([&] {
        const auto attempts = db.scalarInt("SELECT attempts FROM webhook_deliveries WHERE id = ?", rowId).value_or(0) + 1;
        std::string status = out.ok() ? "success" : "failed";
        std::string next;
        if (!out.ok() && automatic && attempts <= target.retries) {
            status = "pending";
            next = util::formatUtc(at + backoffSeconds(static_cast<int>(attempts)));
        }
        db.exec("UPDATE webhook_deliveries SET status = ?, status_code = ?, duration_ms = ?, attempts = ?, error = ?, "
                "response = ?, next_at = ?, updated_at = ? WHERE id = ? AND tenant_id = ?",
                status, out.status, static_cast<std::int64_t>(out.ms), attempts, out.error, out.response, next, util::formatUtc(at), rowId, tenantId);
        if (out.ok()) {
            db.exec("UPDATE webhooks SET fail_count = 0, last_error = '', last_status = ? WHERE id = ? AND tenant_id = ?",
                    out.status, target.id, tenantId);
            return;
        }
        db.exec("UPDATE webhooks SET fail_count = fail_count + 1, last_error = ?, last_status = ? WHERE id = ? AND "
                "tenant_id = ?",
                out.error, out.status, target.id, tenantId);
        auto fails = db.scalarInt("SELECT fail_count FROM webhooks WHERE id = ?", target.id).value_or(0);
        // Once fail_count reaches kDisableAfter, the webhook is switched off; the active = 1
        // condition writes the reason only the first time.
        if (fails >= kDisableAfter)
            db.exec("UPDATE webhooks SET active = 0, disabled_reason = ? WHERE id = ? AND tenant_id = ? AND active = 1",
                    "连续失败 " + std::to_string(fails) + " 次，已自动熔断停用", target.id, tenantId);
    });
}

// One delivery as loaded for an attempt; payload is the JSON body, sent unchanged.
struct Row {
    std::int64_t id, tenantId, webhookId;
    std::string deliveryId, event, payload;
};

std::optional<Row> loadRow(store::Connection& db, std::int64_t tenantId, std::int64_t rowId) {
    auto st = db.prepare("SELECT id, tenant_id, webhook_id, delivery_id, event, payload FROM webhook_deliveries "
                         "WHERE id = ? AND tenant_id = ?");
    st.bindAll(rowId, tenantId);
    if (!st.step()) return std::nullopt;
    return Row{st.int64(0), st.int64(1), st.int64(2), st.text(3), st.text(4), st.text(5)};
}

// A deleted webhook fails the row on any attempt, and an inactive one only on automatic attempts,
// so a manual resend still reaches a disabled webhook. Then no request is sent, attempts is not
// counted, and the cleared next_at takes the row out of the due queue.
void attempt(Services& services, store::Connection& db, const Row& row, bool automatic) {
    const auto at = now(services);
    auto target = loadTarget(services, db, row.tenantId, row.webhookId, at);
    if (!target || (automatic && !target->active)) {
        db.exec("UPDATE webhook_deliveries SET status = 'failed', error = ?, next_at = '', updated_at = ? WHERE id = ?",
                target ? "回调已停用，未推送" : "回调已删除，未推送", util::formatUtc(at), row.id);
        return;
    }
    auto out = send(services, *target, row.deliveryId, row.event, row.payload, at);
    record(db, row.tenantId, row.id, *target, out, automatic, at);
}

// An empty list, a value that is not an array, or one that does not parse subscribes the webhook
// to every event; otherwise the type must appear among its strings.
bool subscribed(const std::string& eventsJson, const std::string& type) {
    try {
        auto v = json::parse(eventsJson);
        if (!v.is_array() || v.as_array().empty()) return true;
        for (const auto& e : v.as_array())
            if (e.is_string() && e.as_string() == type) return true;
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& eventCatalog() {
    static const std::vector<std::pair<std::string, std::string>> kEvents = {
        {"session.created", "会话开始"},      {"session.closed", "会话结束"},
        {"message.received", "收到客户消息"}, {"agent.replied", "坐席回复客户"},
        {"ai.replied", "AI 回复客户"},         {"transfer.created", "转人工"},
        {"agent.joined", "坐席接入会话"},
        {"ticket.created", "工单创建"},       {"ticket.updated", "工单变更"},
        {"ticket.closed", "工单关闭"},        {"knowledge.missed", "知识库未命中"},
        {"flow.approval.pending", "流程审批挂起"}, {"flow.approval.done", "流程审批完成"},
        {"csat.submitted", "满意度评价"},     {"deal.expiring", "成交客户即将到期"},
    };
    return kEvents;
}

// HMAC-SHA256 over the timestamp, a dot and the body, hex-encoded, so the signature covers both
// the body and its send time.
std::string signature(std::string_view secret, std::string_view timestamp, std::string_view body) {
    std::string message;
    message.reserve(timestamp.size() + 1 + body.size());
    message.append(timestamp).append(".").append(body);
    return channels::crypto::hex(channels::crypto::hmacSha256(secret, message));
}

// One sha256=<hex> entry per secret, comma-separated, current secret first; during a rotation, a
// receiver holding either secret finds a match.
std::string signatureHeader(const std::vector<std::string>& secrets, std::string_view timestamp,
                            std::string_view body) {
    std::string out;
    for (const auto& s : secrets) {
        if (!out.empty()) out += ",";
        out += "sha256=" + signature(s, timestamp, body);
    }
    return out;
}

std::time_t now(const Services& services) {
    // Time comes from the jobs service's clock, so delivery scheduling follows that clock.
    return std::chrono::system_clock::to_time_t(services.jobs.clock()->now());
}

std::string newDeliveryId() {
    unsigned char raw[12];
    // 12 random bytes from libsodium become 24 hex characters after dlv_.
    randombytes_buf(raw, sizeof raw);
    return "dlv_" + channels::crypto::hex(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

std::string payloadFor(const std::string& deliveryId, const std::string& event, std::int64_t tenantId,
                       const json::object& data, std::time_t at) {
    return json::serialize(json::object{{"id", deliveryId},
                                        {"event", event},
                                        {"tenant_id", tenantId},
                                        {"created_at", util::formatUtc(at)},
                                        {"data", data}});
}

std::int64_t addDelivery(store::Connection& db, std::int64_t tenantId, std::int64_t webhookId,
                         const std::string& deliveryId, const std::string& event, const std::string& payload,
                         std::time_t at) {
    const auto when = util::formatUtc(at);
    // New rows start pending with next_at equal to their creation time, so the next deliverDue
    // poll finds them due.
    db.exec("INSERT INTO webhook_deliveries (tenant_id, webhook_id, delivery_id, event, payload, status, next_at, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?, ?)",
            tenantId, webhookId, deliveryId, event, payload, when, when, when);
    return db.lastInsertId();
}

// Only active webhooks of the event's tenant count; all rows are written in one transaction, each
// with its own delivery id and the same timestamp.
void enqueue(Services& services, const events::Event& event) {
    auto db = services.db.acquire();
    const auto at = now(services);
    std::vector<std::int64_t> targets;
    {
        auto st = db->prepare("SELECT id, events FROM webhooks WHERE tenant_id = ? AND active = 1");
        st.bindAll(event.tenantId);
        while (st.step())
            if (subscribed(st.text(1), event.type)) targets.push_back(st.int64(0));
    }
    if (targets.empty()) return;
    db->transaction([&] {
        for (auto id : targets) {
            const auto deliveryId = newDeliveryId();
            addDelivery(*db, event.tenantId, id, deliveryId, event.type,
                        payloadFor(deliveryId, event.type, event.tenantId, event.data, at), at);
        }
    });
}

int deliverDue(Services& services) {
    auto db = services.db.acquire();
    const auto at = now(services);
    std::vector<Row> due;
    // Most seconds nothing is due: a plain read answers that without the write transaction, which on
    // PostgreSQL would make every conversation change wait for this poll.
    if (!db->scalarInt("SELECT 1 FROM webhook_deliveries WHERE status = 'pending' AND next_at <> '' AND next_at <= ? "
                       "LIMIT 1",
                       util::formatUtc(at)))
        return 0;
    // Claims the batch by moving next_at forward by the lease inside the transaction, so another
    // poll in that window skips these rows. The attempt then overwrites next_at, and a row whose
    // attempt never finishes becomes due again after 300 s.
    db->transaction([&] {
        auto st = db->prepare("SELECT id, tenant_id, webhook_id, delivery_id, event, payload FROM webhook_deliveries "
                              "WHERE status = 'pending' AND next_at <> '' AND next_at <= ? ORDER BY id LIMIT ?");
        st.bindAll(util::formatUtc(at), kBatch);
        while (st.step()) due.push_back({st.int64(0), st.int64(1), st.int64(2), st.text(3), st.text(4), st.text(5)});
        for (const auto& r : due)
            db->exec("UPDATE webhook_deliveries SET next_at = ? WHERE id = ?", util::formatUtc(at + kClaimLeaseSec), r.id);
    });
    // Attempts run one at a time after the transaction commits; an exception is logged and the
    // remaining rows still go out.
    for (const auto& r : due) {
        try {
            attempt(services, *db, r, true);
        } catch (const std::exception& e) {
            std::cerr << "[webhooks] delivery " << r.id << " failed: " << e.what() << "\n";
        }
    }
    // The number of rows claimed, not the number that succeeded.
    return static_cast<int>(due.size());
}

// A manual resend: an unknown row, or a row of another tenant, gives an empty object. Otherwise a
// failure is not rescheduled, and the updated row is returned.
json::object deliverOnce(Services& services, std::int64_t tenantId, std::int64_t rowId) {
    auto db = services.db.acquire();
    auto row = loadRow(*db, tenantId, rowId);
    if (!row) return {};
    attempt(services, *db, *row, false);
    return deliveryJson(*db, tenantId, rowId);
}

json::object deliveryJson(store::Connection& db, std::int64_t tenantId, std::int64_t rowId) {
    // The LEFT JOIN keeps rows of deleted webhooks, with an empty webhook_name.
    auto row = db.queryOneJson(
        "SELECT d.id, d.delivery_id, d.created_at, COALESCE(w.name, '') AS webhook_name, d.webhook_id, d.event, "
        "d.status, d.status_code, d.duration_ms, d.attempts, d.error, d.response FROM webhook_deliveries d "
        "LEFT JOIN webhooks w ON w.id = d.webhook_id AND w.tenant_id = d.tenant_id WHERE d.id = ? AND d.tenant_id = ?",
        rowId, tenantId);
    return row.value_or(json::object{});
}

} // namespace qvo::webhooks
