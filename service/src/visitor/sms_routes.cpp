// Phone verification of a visitor: a six-digit code sent by SMS, valid five minutes, one per
// number per minute and ten per day, five tries; compared in constant time. Only a keyed hash
// of the code is stored. The route is open to anyone, so sends are also limited per conversation
// (count per hour and distinct numbers per day), per client address and per tenant per day.
#include "agent/access.h"
#include "conversation/domain.h"
#include "registry.h"
#include "util/time.h"

#include <sodium.h>

#include <regex>

namespace qvo::conversation {
namespace json = boost::json;
using http::Access;
using http::RequestContext;
using http::Verb;

namespace {

// sendCode checks the limits and stores a hashed code in one store transaction, sends the SMS only
// after that returns, and deletes the row again when the gateway fails. checkCode takes the newest
// unused, unexpired code of the conversation and number and counts each wrong try. On a match it
// retires the code, records the number as the conversation's customer_phone and notifies the
// seated agents. codeHash ties every stored hash to EngineState's codeKey, and smsPerAddress is
// the per-address counter that sendCode both checks and increments.
constexpr int kCodeTtlSeconds = 300;
constexpr int kResendSeconds = 60;
constexpr int kDailyLimit = 10;
constexpr int kMaxAttempts = 5;
// These limits stack on the per-number ones: five sends per conversation per rolling hour, three
// distinct numbers per conversation per 24 hours and 2000 sends per tenant per 24 hours.
constexpr int kPerConversationHourly = 5;
constexpr int kNumbersPerConversationDaily = 3;
constexpr int kTenantDailyLimit = 2000;

// Codes created in the last `seconds` matching `sql` (its second parameter is the start time).
std::int64_t countSince(store::Connection& db, const char* sql, const auto& key, int seconds) {
    // A missing count reads as 0. Windows are rolling, measured back from now, not calendar days.
    return db.scalarInt(sql, key, util::utcFromNow(-seconds)).value_or(0);
}

bool validMobile(const std::string& m) {
    // Eleven digits: a 1, then a digit from 3 to 9, then nine more. Spaces, a leading + or a
    // country code fail the match.
    static const std::regex re("^1[3-9][0-9]{9}$");
    return std::regex_match(m, re);
}

// Keyed BLAKE2b over conversation|mobile|code, written as 64 hex characters. Because the
// conversation and number are part of the input, the same code hashes differently for another
// conversation or number.
std::string codeHash(const EngineState& state, const std::string& conversationId, const std::string& mobile,
                     const std::string& code) {
    unsigned char out[32];
    const std::string input = conversationId + "|" + mobile + "|" + code;
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                       state.codeKey.data(), state.codeKey.size());
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

Conversation visitorConversation(store::Connection& db, const std::string& id) {
    auto conv = findConversationById(db, id);
    if (!conv) http::notFound("会话不存在");
    return *conv;
}

http::Response sendCode(RequestContext& ctx, EngineState& state) {
    const std::string id = ctx.requireString("session_id");
    const std::string mobile = ctx.requireString("mobile");
    if (!validMobile(mobile)) http::badRequest("请输入正确的手机号");
    // Checked before the store is touched, so a blocked address costs no transaction.
    if (state.smsPerAddress.isBlocked(ctx.clientIp)) throw http::HttpError(429, "请求过于频繁，请稍后再试");
    auto& db = ctx.db();
    struct Pending {
        std::int64_t tenantId = 0;
        std::int64_t rowId = 0;
        std::string text;
    };
    // The code is stored in one transaction and sent after it committed: a gateway call of several
    // seconds must not hold the store's writer.
    auto pending = db.transaction([&] {
        auto conv = visitorConversation(db, id);
        // Each limit throws 429 before anything is written, so a refused request stores no row.
        if (countSince(db, "SELECT COUNT(*) FROM sms_codes WHERE conversation_id = ? AND created_at > ?", conv.id, 3600) >= kPerConversationHourly)
            throw http::HttpError(429, "本次会话获取验证码次数过多，请稍后再试");
        // Counted over all time, not over the day. A number already tried in this conversation can
        // be resent without counting as new: after three numbers today, a fourth is refused but
        // any of the three is still allowed.
        const bool newNumber =
            db.scalarInt("SELECT COUNT(*) FROM sms_codes WHERE conversation_id = ? AND mobile = ?", conv.id, mobile)
                .value_or(0) == 0;
        if (newNumber && countSince(db, "SELECT COUNT(DISTINCT mobile) FROM sms_codes WHERE conversation_id = ? AND created_at > ?",
                                  conv.id, 24 * 3600) >= kNumbersPerConversationDaily)
            throw http::HttpError(429, "本次会话验证的号码过多");
        if (countSince(db, "SELECT COUNT(*) FROM sms_codes WHERE tenant_id = ? AND created_at > ?", conv.tenantId,
                       24 * 3600) >= kTenantDailyLimit)
            throw http::HttpError(429, "今日验证码发送量已达上限，请明天再试");
        // The resend and daily limits count by number alone, across every conversation and tenant.
        auto recent = db.scalarInt("SELECT COUNT(*) FROM sms_codes WHERE mobile = ? AND created_at > ?", mobile,
                                   util::utcFromNow(-kResendSeconds))
                          .value_or(0);
        if (recent > 0) throw http::HttpError(429, "发送过于频繁，请 60 秒后再试");
        auto today = db.scalarInt("SELECT COUNT(*) FROM sms_codes WHERE mobile = ? AND created_at > ?", mobile,
                                  util::utcFromNow(-24 * 3600))
                         .value_or(0);
        if (today >= kDailyLimit) throw http::HttpError(429, "该号码今日获取验证码次数已达上限");

        state.smsPerAddress.recordFailure(ctx.clientIp); // counts every send of this address
        char code[7];
        // randombytes_uniform gives 0 to 999999 without modulo bias, and %06u pads the result, so
        // 4217 becomes 004217; the seventh byte holds the terminator.
        std::snprintf(code, sizeof code, "%06u", randombytes_uniform(1000000));
        // Retires any earlier unused code of this conversation and number, so only the newest one
        // can verify.
        db.exec("UPDATE sms_codes SET used = 1 WHERE conversation_id = ? AND mobile = ? AND used = 0", conv.id, mobile);
        db.exec("INSERT INTO sms_codes (tenant_id, conversation_id, mobile, code_hash, created_at, expires_at) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                conv.tenantId, conv.id, mobile, codeHash(state, conv.id, mobile, code), util::nowUtc(),
                util::utcFromNow(kCodeTtlSeconds));
        // The row id lets a failed send delete exactly this code.
        Pending p{conv.tenantId, db.lastInsertId(),
                  std::string("【Quelvo】您的验证码是 ") + code + "，5 分钟内有效。如非本人操作，请忽略本短信。"};
        // Wipes the stack copy of the code; from here only the stored hash and the message text
        // hold it, and the text is wiped after sending.
        sodium_memzero(code, sizeof code);
        return p;
    });
    auto sent = providers::sendSms(ctx.services, db, pending.tenantId, mobile, pending.text);
    sodium_memzero(pending.text.data(), pending.text.size());
    if (!sent.ok) {
        // A code that never left neither verifies nor counts against the limits.
        db.exec("DELETE FROM sms_codes WHERE id = ?", pending.rowId);
        // The provider's own detail is passed on to the visitor when it has one.
        throw http::HttpError(502, sent.detail.empty() ? "短信发送失败，请稍后重试" : sent.detail);
    }
    return http::json(json::object{{"ok", true}, {"expires_in", kCodeTtlSeconds}});
}

http::Response checkCode(RequestContext& ctx, EngineState& state) {
    const std::string id = ctx.requireString("session_id");
    const std::string mobile = ctx.requireString("mobile");
    const std::string code = ctx.requireString("code");
    if (!validMobile(mobile)) http::badRequest("请输入正确的手机号");
    // The format is checked before any store access: exactly six ASCII digits.
    if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos) {
        http::badRequest("请输入 6 位验证码");
    }
    auto& db = ctx.db();
    auto answer = runChange(db, ctx.services, [&](store::Connection& c, Outbox& out) -> http::Response {
        auto conv = visitorConversation(c, id);
        auto row = c.queryOneJson("SELECT id, code_hash, attempts FROM sms_codes WHERE conversation_id = ? AND mobile = ? "
                                  "AND used = 0 AND expires_at > ? ORDER BY id DESC LIMIT 1",
                                  conv.id, mobile, util::nowUtc());
        if (!row) http::badRequest("验证码已过期，请重新获取");
        const auto rowId = row->at("id").as_int64();
        // Five wrong tries lock the code even against the right answer. Only a new sendCode, which
        // retires it, lets the visitor go on.
        if (row->at("attempts").as_int64() >= kMaxAttempts) {
            throw http::HttpError(429, "验证次数过多，请重新获取验证码");
        }
        const std::string expected(row->at("code_hash").as_string());
        const std::string given = codeHash(state, conv.id, mobile, code);
        // sodium_memcmp compares a fixed length in constant time, so the sizes are compared first.
        if (expected.size() != given.size() || sodium_memcmp(expected.data(), given.data(), given.size()) != 0) {
            // The failed try must be counted even though this request answers an error.
            c.exec("UPDATE sms_codes SET attempts = attempts + 1 WHERE id = ?", rowId);
            return http::errorResponse(400, "验证码错误");
        }
        c.exec("UPDATE sms_codes SET used = 1 WHERE id = ?", rowId);
        // The verified number becomes customer_phone; the claimed_phone written by startSession is
        // left as it is.
        c.exec("UPDATE conversations SET customer_phone = ? WHERE id = ? AND tenant_id = ?", mobile, conv.id,
               conv.tenantId);
        // Every seated agent of this conversation gets a message_update naming it.
        out.toAgents(conv.tenantId, seatedUserIds(c, conv.tenantId, conv.id),
                     json::object{{"type", "message_update"}, {"session_id", conv.id}});
        return http::json(json::object{{"ok", true}, {"mobile", mobile}});
    });
    return answer;
}

// Only when the service runs with the sandbox outbox switched on (tests, demo, e2e).
http::Response outbox(RequestContext& ctx, EngineState& state) {
    // The handler checks the flag as well, although the route is only registered when the flag is
    // on.
    if (!state.sandboxOutboxRoute) http::notFound("接口不存在");
    // An empty or absent mobile lists messages for every number, at most the newest 50 rows.
    auto mobile = ctx.queryParam("mobile").value_or("");
    auto rows = ctx.db().queryJson("SELECT id, tenant_id, mobile, text, provider, created_at FROM sms_outbox "
                                   "WHERE (? = '' OR mobile = ?) ORDER BY id DESC LIMIT 50",
                                   mobile, mobile);
    return http::items(std::move(rows));
}

} // namespace

void registerSmsRoutes(Registry& registry, const EngineStatePtr& state) {
    std::vector<http::Route> routes;
    // Each handler captures the shared EngineState pointer, keeping the state alive as long as the
    // route.
    routes.push_back({Verb::post, "/api/sms/verify-code", Access::open(),
                      [state](RequestContext& ctx) { return sendCode(ctx, *state); }, "send a phone verification code"});
    routes.push_back({Verb::post, "/api/sms/verify-code/check", Access::open(),
                      [state](RequestContext& ctx) { return checkCode(ctx, *state); }, "check a verification code"});
    if (state->sandboxOutboxRoute) {
        routes.push_back({Verb::get, "/api/dev/sms-outbox", Access::open(),
                          [state](RequestContext& ctx) { return outbox(ctx, *state); },
                          "sandbox SMS outbox (only with QVO_SANDBOX_OUTBOX=1)"});
    }
    registry.addRoutes(std::move(routes));
}

} // namespace qvo::conversation
