// Opening a tenant from the public registration page (with its first order), the registering browser's
// view of that order, and password recovery by a code sent by SMS or e-mail.
#include "auth/auth.h"
#include "auth/login_limiter.h"
#include "billing/orders.h"
#include "billing/routes.h"
#include "platform/platform.h"
#include "channels/platform_crypto.h"
#include "providers/mail.h"
#include "providers/sms.h"
#include "services.h"
#include "util/text.h"
#include "util/time.h"

#include <sodium.h>

#include <algorithm>
#include <regex>

namespace qvo::billing {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Recovery codes expire this many minutes after they are sent. resetConfig reports the same value,
// and it is written into the code message.
constexpr int kCodeMinutes = 5;
// A new code for the same account and channel is refused until this many seconds have passed since
// the last one was stored.
constexpr int kResendSeconds = 60;
// Wrong guesses allowed on one code; after that resetPassword deletes the code and the user must
// request a new one.
constexpr int kMaxAttempts = 5;
// Returned by sendCode for every request that passes its checks, whether or not any account is
// bound, so the answer does not show which phones or addresses are registered.
const char* kSentMessage = "如该账号已绑定，验证码已发送，请注意查收";
const char* kBadCode = "验证码错误或已过期";


// Eleven digits: a 1, then a digit from 3 to 9, then nine more digits.
bool validMobile(const std::string& s) {
    static const std::regex re("^1[3-9][0-9]{9}$");
    return std::regex_match(s, re);
}
// At most 120 bytes. The domain needs no dot, so a single-label domain also matches.
bool validEmail(const std::string& s) {
    static const std::regex re("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$");
    return s.size() <= 120 && std::regex_match(s, re);
}
// 3 to 40 characters, each a letter, a digit or one of _ . @ -.
bool validUsername(const std::string& s) {
    static const std::regex re("^[A-Za-z0-9_.@-]{3,40}$");
    return std::regex_match(s, re);
}

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx). A
// company name of two CJK characters is 6 bytes but counts as 2.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The limiter is keyed by client address and is checked before any field is read.
Response registerTenant(RequestContext& ctx) {
    const std::string addressKey = "register|" + ctx.clientIp;
    if (ctx.services.registerLimiter.isBlocked(addressKey))
        throw HttpError(429, "注册过于频繁，请稍后再试");
    auto company = util::trim(ctx.optString("company_name").value_or(""));
    auto username = util::trim(ctx.optString("admin_username").value_or(""));
    auto password = ctx.optString("admin_password").value_or("");
    auto mobile = util::trim(ctx.optString("admin_mobile").value_or(""));
    auto email = util::trim(ctx.optString("admin_email").value_or(""));
    // Company length is measured in characters, so Chinese and Latin names get the same 2–60
    // limit. The password below is measured in bytes.
    if (characters(company) < 2 || characters(company) > 60)
        badRequest("企业名称需 2–60 个字符");
    if (!validUsername(username))
        badRequest("管理员账号需 3–40 位字母、数字或 _ . @ -");
    if (password.size() < 6 || password.size() > 128)
        badRequest("密码至少 6 位");
    // Without a phone or an e-mail, boundUsers could never find this administrator for password
    // recovery.
    if (mobile.empty() && email.empty())
        badRequest("管理员手机号或邮箱至少填一项");
    if (!mobile.empty() && !validMobile(mobile))
        badRequest("管理员手机号格式不正确");
    if (!email.empty() && !validEmail(email))
        badRequest("管理员邮箱格式不正确");

    // When the body names nothing, the first order is the free plan for one month, on channel
    // wxpay, from the web client.
    OrderRequest order;
    order.code = ctx.optString("plan_code").value_or("free");
    order.months = static_cast<int>(ctx.optInt("months").value_or(1));
    order.lifetime = ctx.optBool("lifetime", false);
    order.channel = ctx.optString("channel").value_or("wxpay");
    order.clientType = ctx.optString("client_type").value_or("web");
    // Asks createOrder for a one-time poll secret. It is returned as order_secret, and
    // registerOrder requires it.
    order.withPollSecret = true;

    ctx.services.registerLimiter.recordFailure(addressKey); // counts every attempt that got this far
    // The password is hashed before the transaction opens, so the costly hash is not done while
    // the transaction is held.
    auto hash = auth::hashPassword(password, ctx.services.config.passwordCost);
    auto& db = ctx.db();
    auto now = util::formatUtc(nowOf(ctx.services));
    CreatedOrder created;
    db.transaction([&] {
        // Usernames are checked for uniqueness across all tenants, not per tenant.
        if (db.scalarInt("SELECT COUNT(*) FROM users WHERE username = ?", username).value_or(0))
            conflict("管理员账号已被使用，请换一个");
        // The tenant starts pending. enableAfterPlan turns a pending tenant enabled once a plan is
        // applied to it.
        auto tenantId = *db.scalarInt("INSERT INTO tenants (name, status, created_at) VALUES (?, 'pending', ?) RETURNING id",
                                      company, now);
        // The nickname falls back to the username when contact_name is absent. An empty phone or
        // e-mail is stored as NULL rather than as empty text.
        db.exec("INSERT INTO users (tenant_id, username, nickname, role, password_hash, phone, email, created_at) "
                "VALUES (?, ?, ?, 'admin', ?, ?, ?, ?)",
                tenantId, username, util::trim(ctx.optString("contact_name").value_or(username)), hash,
                mobile.empty() ? std::optional<std::string>() : mobile,
                email.empty() ? std::optional<std::string>() : email, now);
        // The raw registration contacts are kept, as empty strings when missing.
        db.exec("INSERT INTO tenant_registrations (tenant_id, contact_name, contact_phone, channel_phone, created_at) "
                "VALUES (?, ?, ?, ?, ?)",
                tenantId, util::trim(ctx.optString("contact_name").value_or("")),
                util::trim(ctx.optString("contact_phone").value_or("")),
                util::trim(ctx.optString("channel_phone").value_or("")), now);
        // A reseller's phone makes the new tenant its sub-tenant before the first order is priced.
        platform::bindToReseller(db, tenantId, ctx.optString("channel_phone").value_or(""));
        // The order is priced after the reseller binding, inside the same transaction as the
        // tenant and user rows.
        created = createOrder(ctx, tenantId, order);
    });
    json::object out{{"paid", created.paid},
                     {"order", created.order},
                     {"order_secret", created.pollSecret},
                     {"message", created.paid ? "注册成功，服务已开通" : "注册成功，请完成支付以开通服务"}};
    // Payment parameters are sent only while the order still needs paying.
    if (!created.paid)
        out["pay_params"] = created.payParams;
    // expire_at is sent only when the order was applied at once and the resulting plan has an
    // expiry; a lifetime plan leaves it out.
    if (created.applied && created.applied->expireAt)
        out["expire_at"] = *created.applied->expireAt;
    return http::json(out, 201);
}

// Only the browser that registered (it holds the order's one-time secret) or the tenant's own signed-in
// users see an order's state; the bare order number shows nothing.
Response registerOrder(RequestContext& ctx) {
    auto& db = ctx.db();
    // LEFT JOIN, so an order whose tenant has no subscription row still returns, with a null
    // expire_at.
    auto row = db.queryOneJson("SELECT o.status, o.poll_secret_hash, o.tenant_id, s.expire_at FROM payment_orders o "
                               "LEFT JOIN subscriptions s ON s.tenant_id = o.tenant_id WHERE o.order_no = ?",
                               ctx.pathParam("order_no"));
    auto secret = ctx.queryParam("secret").value_or("");
    bool allowed = false;
    if (row) {
        auto& stored = row->at("poll_secret_hash");
        // An empty secret never matches. An order with no stored secret hash is visible only to
        // signed-in users of its own tenant.
        allowed = !secret.empty() && stored.is_string() &&
                  channels::crypto::sameText(std::string(stored.as_string()), auth::tokenHash(secret));
        allowed = allowed || (ctx.user && ctx.user->tenantId == row->at("tenant_id").as_int64());
    }
    // A missing order and a refused one get the same not-found answer, so knowing an order number
    // reveals nothing.
    if (!allowed)
        notFound("订单不存在");
    std::string status(row->at("status").as_string());
    bool paid = status == "paid";
    // Any status other than pending counts as final.
    json::object out{{"paid", paid}, {"status", status}, {"final", status != "pending"}};
    out["message"] = paid ? "支付成功，服务已开通！" : status == "pending" ? "等待支付结果…" : "订单未支付（" + status + "）";
    if (paid && row->at("expire_at").is_string())
        out["expire_at"] = row->at("expire_at");
    return http::json(out);
}

// Fixed values: both channels are reported enabled.
Response resetConfig(RequestContext&) {
    return http::json(json::object{{"sms_enabled", true},
                                   {"email_enabled", true},
                                   {"expire_minutes", kCodeMinutes},
                                   {"resend_seconds", kResendSeconds}});
}

// E-mail is lower-cased so that the code row and the LOWER(email) lookup in boundUsers agree
// whatever case the user types. Phone numbers are only trimmed.
std::string normalisedAccount(const std::string& channel, std::string account) {
    account = util::trim(account);
    if (channel == "email")
        std::transform(account.begin(), account.end(), account.begin(), [](unsigned char c) { return std::tolower(c); });
    return account;
}

std::string readChannel(RequestContext& ctx) {
    auto channel = ctx.requireString("channel");
    if (channel != "sms" && channel != "email")
        badRequest("找回方式无效");
    return channel;
}

// The account is hashed together with the code, so the same six digits sent to two accounts give
// different stored hashes.
std::string codeHash(const std::string& account, const std::string& code) {
    return auth::tokenHash(account + "|" + code);
}

// The accounts bound to a phone or e-mail (e-mail compared without case).
std::vector<std::pair<std::int64_t, std::int64_t>> boundUsers(store::Connection& db, const std::string& channel,
                                                              const std::string& account) {
    // Only enabled users are returned. One phone or address may be bound to users in several
    // tenants, and all of them are returned.
    auto st = db.prepare(channel == "sms" ? "SELECT id, tenant_id FROM users WHERE phone = ? AND enabled = 1"
                                          : "SELECT id, tenant_id FROM users WHERE LOWER(email) = ? AND enabled = 1");
    st.bindAll(account);
    std::vector<std::pair<std::int64_t, std::int64_t>> users;
    while (st.step())
        users.emplace_back(st.int64(0), st.int64(1));
    return users;
}

Response sendCode(RequestContext& ctx) {
    auto channel = readChannel(ctx);
    auto account = normalisedAccount(channel, ctx.requireString("account"));
    if (channel == "sms" ? !validMobile(account) : !validEmail(account))
        badRequest(channel == "sms" ? "手机号格式不正确" : "邮箱格式不正确");
    const std::string addressKey = "reset|" + ctx.clientIp;
    if (ctx.services.recoveryCodeLimiter.isBlocked(addressKey))
        throw HttpError(429, "发送过于频繁，请稍后再试");

    auto& db = ctx.db();
    auto now = nowOf(ctx.services);
    char code[8];
    // randombytes_uniform gives a value from 0 to 999999 without modulo bias, and %06u pads it to
    // six digits: 4217 becomes 004217. The 8-byte buffer holds the six digits and the terminator.
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(randombytes_uniform(1'000'000)));
    bool fresh = db.transaction([&] {
        auto sent = db.scalarText("SELECT sent_at FROM password_reset_codes WHERE account = ? AND channel = ?", account,
                                  channel);
        // Both sides are formatUtc text, so comparing the strings compares the times. A code sent
        // 30 seconds ago is later than now minus 60, so no new code is issued.
        if (sent && *sent > util::formatUtc(now - kResendSeconds))
            return false;
        // The old row is replaced rather than updated. This keeps one row per account and channel
        // and resets attempts to 0 for the new code.
        db.exec("DELETE FROM password_reset_codes WHERE account = ? AND channel = ?", account, channel);
        db.exec("INSERT INTO password_reset_codes (account, channel, code_hash, sent_at, expires_at, attempts) "
                "VALUES (?, ?, ?, ?, ?, 0)",
                account, channel, codeHash(account, code), util::formatUtc(now),
                util::formatUtc(now + kCodeMinutes * 60));
        return true;
    });
    if (!fresh)
        throw HttpError(429, "验证码发送过于频繁，请 " + std::to_string(kResendSeconds) + " 秒后再试");
    // The address limiter counts only codes actually issued; requests refused by the resend window
    // are not counted.
    ctx.services.recoveryCodeLimiter.recordFailure(addressKey);

    // The lookup comes after the code is stored. An unbound account still gets a code row and the
    // same answer, but nothing is sent.
    auto users = boundUsers(db, channel, account);
    if (!users.empty()) {
        std::string text = std::string("【Quelvo智能客服】您正在重置登录密码，验证码 ") + code + "，" +
                           std::to_string(kCodeMinutes) + " 分钟内有效。如非本人操作请忽略。";
        if (channel == "sms") {
            // Sent under the tenant of the first bound user, even when the phone is bound in
            // several tenants.
            providers::sendSms(ctx.services, db, users.front().second, account, text);
        } else {
            providers::MailMessage mail;
            mail.to = {account};
            mail.fromName = "Quelvo智能客服";
            mail.subject = "找回密码验证码";
            mail.text = text;
            providers::sendPlatformMail(ctx.services, db, users.front().second, mail);
        }
    }
    return http::json(json::object{{"message", kSentMessage}, {"resend_seconds", kResendSeconds}});
}

Response resetPassword(RequestContext& ctx) {
    auto channel = readChannel(ctx);
    auto account = normalisedAccount(channel, ctx.requireString("account"));
    auto code = util::trim(ctx.optString("code").value_or(""));
    auto password = ctx.optString("new_password").value_or("");
    if (code.empty() || password.empty())
        badRequest("请填写验证码和新密码");
    if (password.size() < 6)
        badRequest("新密码至少 6 位");
    if (password.size() > 128)
        badRequest("新密码过长");
    auto& db = ctx.db();
    auto now = util::formatUtc(nowOf(ctx.services));
    // Checks and counts the attempt in one transaction, so parallel guesses cannot pass the limit.
    enum class Check { ok, bad, exhausted };
    auto check = db.transaction([&] {
        auto row = db.queryOneJson("SELECT code_hash, expires_at, attempts FROM password_reset_codes WHERE account = ? "
                                   "AND channel = ?",
                                   account, channel);
        // An expired code counts as wrong and its row is left in place; the next sendCode replaces
        // it.
        if (!row || std::string(row->at("expires_at").as_string()) <= now)
            return Check::bad;
        // This check comes before the code comparison. Once five wrong guesses are stored, even
        // the right code is refused and the row is deleted.
        if (row->at("attempts").as_int64() >= kMaxAttempts) {
            db.exec("DELETE FROM password_reset_codes WHERE account = ? AND channel = ?", account, channel);
            return Check::exhausted;
        }
        // Each mismatch adds one attempt inside the same transaction, so attempts go 0 to 5 over
        // five wrong guesses.
        if (!channels::crypto::sameText(std::string(row->at("code_hash").as_string()), codeHash(account, code))) {
            db.exec("UPDATE password_reset_codes SET attempts = attempts + 1 WHERE account = ? AND channel = ?", account,
                    channel);
            return Check::bad;
        }
        // A matching code is deleted at once, so it works only once.
        db.exec("DELETE FROM password_reset_codes WHERE account = ? AND channel = ?", account, channel);
        return Check::ok;
    });
    if (check == Check::exhausted)
        badRequest("验证码错误次数过多，请重新获取");
    std::vector<std::pair<std::int64_t, std::int64_t>> users;
    if (check == Check::ok)
        users = boundUsers(db, channel, account);
    // A wrong code, and a right code whose account has no enabled bound user, both end with the
    // same bad-code answer.
    if (users.empty())
        badRequest(kBadCode);
    auto hash = auth::hashPassword(password, ctx.services.config.passwordCost);
    // Every enabled user bound to the phone or address, in any tenant, gets the same new password,
    // and that user's tokens are revoked.
    db.transaction([&] {
        for (auto [userId, tenantId] : users) {
            db.exec("UPDATE users SET password_hash = ? WHERE id = ? AND tenant_id = ?", hash, userId, tenantId);
            auth::revokeUserTokens(db, userId);
        }
    });
    return ok();
}

} // namespace

// The registration and reset routes hash passwords, so they are marked cpuHeavy.
std::vector<Route> accountRoutes() {
    return {
        cpuHeavy({Verb::post, "/api/register", Access::open(), registerTenant,
                  "open a tenant with its administrator and first order"}),
        {Verb::get, "/api/register/order/{order_no}", Access::open(), registerOrder,
         "state of a registration order (needs ?secret= from the registration answer)"},
        {Verb::get, "/api/password-reset/config", Access::open(), resetConfig, "password recovery ways"},
        {Verb::post, "/api/password-reset/send-code", Access::open(), sendCode,
         "send a recovery code (same answer whether or not the account exists)"},
        cpuHeavy({Verb::post, "/api/password-reset/reset", Access::open(), resetPassword,
                  "set a new password with a recovery code"}),
    };
}

} // namespace qvo::billing
