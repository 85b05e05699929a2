/*
 * Decides who calls the open interface and whether the call may proceed. authenticate loads the
 * credential row through load and checks either the hashed secret or the signature, recording each
 * nonce. Only then does it require the credential to be active. admit takes the Caller that
 * authenticate returns, applies the in-memory token bucket of this instance, then counts the call
 * against a daily quota kept in the database. stringToSign and sign reproduce the signature a
 * client computes.
 */
#include "openapi/auth.h"

#include "channels/platform_crypto.h"
#include "services.h"
#include "storage/sigv4.h"
#include "util/time.h"

#include <algorithm>
#include <chrono>

namespace qvo::openapi {

std::string stringToSign(std::string_view method, std::string_view target, std::string_view timestamp,
                         std::string_view nonce, std::string_view body) {
    std::string s;
    // Fields are joined by single newlines with no trailing one, and the body enters only as its
    // hex SHA-256, so any byte changed in the body changes the signature.
    s.append(method).append("\n").append(target).append("\n").append(timestamp).append("\n").append(nonce);
    s.append("\n").append(storage::sha256Hex(body));
    return s;
}

std::string sign(std::string_view secret, std::string_view method, std::string_view target,
                 std::string_view timestamp, std::string_view nonce, std::string_view body) {
    return channels::crypto::hex(channels::crypto::hmacSha256(secret, stringToSign(method, target, timestamp, nonce, body)));
}

// A token bucket per credential whose capacity and refill rate both equal perSecond, at least 1; a
// credential seen for the first time starts full. Example: rate 10, 3 tokens left and 0.05 s
// elapsed refill to 3.5, the call passes, and 2.5 remain.
bool RateLimiter::take(const std::string& credential, int perSecond) {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double rate = std::max(1, perSecond);
    std::lock_guard lock(m_mutex);
    // Above 100000 credentials the whole map is emptied, so every bucket starts full again.
    if (m_buckets.size() > 100000) m_buckets.clear();
    auto& b = m_buckets[credential];
    if (b.last < 0) b.tokens = rate;
    else b.tokens = std::min(rate, b.tokens + (now - b.last) * rate);
    b.last = now;
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

namespace {

struct Stored {
    Caller caller;
    std::string hash;
    std::string sealed;
    bool active = false;
};

std::optional<Stored> load(store::Connection& db, std::string_view credential) {
    if (credential.empty() || credential.size() > 64) return std::nullopt;
    auto st = db.prepare("SELECT id, tenant_id, qps_limit, day_limit, app_id, secret_hash, secret_sealed, active, "
                         "sandbox_app_id, sandbox_secret_hash, sandbox_secret_sealed, sandbox_active FROM openapi_apps "
                         "WHERE app_id = ? OR (sandbox_app_id = ? AND sandbox_app_id <> '')");
    st.bindAll(credential, credential);
    if (!st.step()) return std::nullopt;
    Stored s;
    s.caller.appRowId = st.int64(0);
    s.caller.tenantId = st.int64(1);
    s.caller.qpsLimit = static_cast<int>(st.int64(2));
    s.caller.dayLimit = st.int64(3);
    s.caller.credential = std::string(credential);
    // A row found through its sandbox id has an app_id unequal to the credential, which marks the
    // caller as sandbox; its hash, sealed secret and active flag are then read from columns 9 to
    // 11 instead of 5 to 7.
    s.caller.sandbox = st.text(4) != credential;
    const int base = s.caller.sandbox ? 9 : 5;
    s.hash = st.text(base);
    s.sealed = st.text(base + 1);
    s.active = st.int64(base + 2) != 0;
    return s;
}

Refusal refuse(unsigned status, std::string detail) { return Refusal{status, std::move(detail), 0}; }

} // namespace

std::optional<Caller> callerOf(store::Connection& db, std::string_view credential) {
    auto s = load(db, credential);
    if (!s) return std::nullopt;
    return s->caller;
}

std::variant<Caller, Refusal> authenticate(http::RequestContext& ctx, std::time_t now) {
    const auto appId = ctx.header("X-App-Id");
    if (appId.empty()) return refuse(401, "缺少应用凭证（X-App-Id）");
    auto& db = ctx.db();
    auto stored = load(db, appId);
    const auto secretHeader = ctx.header("X-App-Secret");
    const auto signatureHeader = ctx.header("X-Signature");
    if (secretHeader.empty() && signatureHeader.empty()) return refuse(401, "缺少 X-App-Secret 或 X-Signature");
    // An unknown credential is reported only after the missing-secret check, with the same text as
    // a wrong secret.
    if (!stored) return refuse(401, "应用凭证无效");

    if (!signatureHeader.empty()) {
        const auto ts = ctx.header("X-Timestamp");
        const auto nonce = ctx.header("X-Nonce");
        if (ts.empty() || nonce.empty()) return refuse(401, "签名请求须携带 X-Timestamp 与 X-Nonce");
        if (nonce.size() < 8 || nonce.size() > 64) return refuse(401, "X-Nonce 长度须为 8 到 64 个字符");
        long long when = 0;
        try {
            std::size_t used = 0;
            // The whole header must be consumed, so trailing characters are refused; an overflow
            // throws and is refused the same way.
            when = std::stoll(ts, &used);
            if (used != ts.size()) throw std::invalid_argument(ts);
        } catch (const std::exception&) {
            return refuse(401, "X-Timestamp 须为 Unix 秒");
        }
        // With now at 1000 and kWindowSec 300, timestamps 700 to 1300 pass.
        if (when < now - kWindowSec || when > now + kWindowSec) return refuse(401, "请求时间戳超出允许范围（±5 分钟）");
        auto secret = ctx.services.secrets.open(stored->sealed);
        const std::string target(ctx.request.target());
        // A sealed secret that cannot be opened fails like a wrong signature; the signed target is
        // the raw request target, query string included.
        if (!secret || !channels::crypto::sameText(sign(*secret, std::string(ctx.request.method_string()), target, ts,
                                                        nonce, ctx.request.body()),
                                                   signatureHeader))
            return refuse(401, "签名校验失败");
        // Remembered until the window has passed for sure; a second use inside it is a replay.
        const bool fresh = db.exec("INSERT INTO openapi_nonces (credential, nonce, expires_at) VALUES (?, ?, ?) "
                                   "ON CONFLICT DO NOTHING",
                                   appId, nonce, util::formatUtc(when + kWindowSec + 60)) > 0;
        // The nonce is stored only after the signature holds; an insert that changes no row means
        // it was already stored.
        if (!fresh) return refuse(401, "重复的请求（nonce 已使用）");
    } else if (!channels::crypto::sameText(storage::sha256Hex(secretHeader), stored->hash)) {
        return refuse(401, "应用凭证无效");
    }
    // Activity is checked last, so a disabled credential gets 403 only after proving its secret.
    if (!stored->active) return refuse(403, stored->caller.sandbox ? "沙箱凭证已停用" : "应用已停用");
    return stored->caller;
}

std::optional<Refusal> admit(store::Connection& db, RateLimiter& limiter, const Caller& caller, std::time_t now) {
    // The rate check comes first with a one-second Retry-After, and a call it refuses is not
    // counted against the day.
    if (!limiter.take(caller.credential, caller.qpsLimit)) return Refusal{429, "请求过于频繁（超过 QPS 上限）", 1};
    const auto day = util::formatUtc(now).substr(0, 10);
    std::optional<Refusal> refusal;
    db.transaction([&] {
        const auto used =
            db.scalarInt("SELECT calls FROM openapi_usage WHERE credential = ? AND day = ?", caller.credential, day)
                .value_or(0);
        if (used >= caller.dayLimit) {
            // Retry-After runs to the next UTC midnight: at 01:00 UTC now % 86400 is 3600, giving
            // 82800 seconds.
            refusal = Refusal{429, "今日调用次数已达上限", 86400 - (now % 86400)};
            return;
        }
        // The read and the upsert share one transaction, and only an admitted call increments the
        // day's counter.
        db.exec("INSERT INTO openapi_usage (credential, day, calls) VALUES (?, ?, 1) ON CONFLICT (credential, day) "
                "DO UPDATE SET calls = openapi_usage.calls + 1",
                caller.credential, day);
    });
    return refusal;
}

} // namespace qvo::openapi
