/*
 * Creates and prices plan and pack orders, decides which payment channels the platform offers, and
 * settles orders from gateway notifications. createOrder finds a pack or an active plan and prices
 * it. It checks the chosen channel against platformChannels, inserts a pending row and applies a
 * free order at once, then asks payParamsFor how to pay. The platform's merchant credentials are
 * rows of tenant 0, stored sealed. With the sandbox on, platformMerchant creates test credentials
 * and a matching gateway key on first use. handleNotification verifies a notice with those
 * credentials, matches it to the stored order's amount and channel, then marks it failed or
 * applies it.
 */
#include "billing/orders.h"
#include "platform/platform.h"

#include "auth/auth.h"
#include "billing/pay_providers.h"
#include "billing/plans.h"
#include "channels/public_base.h"
#include "http/request_context.h"
#include "services.h"
#include "util/time.h"

#include <sodium.h>

#include <chrono>

namespace qvo::billing {

namespace json = boost::json;
using http::HttpError;

namespace {

// randombytes_uniform(10) gives each digit an unbiased value in 0..9, unlike taking a random byte
// modulo 10.
std::string randomDigits(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>('0' + randombytes_uniform(10));
    return out;
}

// The number is "QV", a 14-digit UTC stamp (YYYYMMDDHHMMSS) and 10 random digits: 26 characters.
// The 20-byte buffer holds the 14 digits plus the terminator. HuifuProvider::signQuery relies on
// this layout and takes characters 2 to 9 as the date.
std::string newOrderNo(std::time_t now) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[20];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &parts);
    return std::string("QV") + stamp + randomDigits(10);
}

// Gives an empty object when the sealed text cannot be opened, is not valid JSON or is not an
// object. Callers treat an empty object as "no merchant", which every provider's complete()
// rejects.
json::object openConfig(Services& services, const std::string& sealed) {
    auto plain = services.secrets.open(sealed);
    if (!plain)
        return {};
    boost::system::error_code ec;
    auto value = json::parse(*plain, ec);
    return !ec && value.is_object() ? value.as_object() : json::object{};
}

// Missing keys and non-string values both give an empty string.
std::string text(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}


// Sandbox test credentials for the platform's merchant of a channel, and the gateway's matching key.
json::object createSandboxMerchant(Services& services, store::Connection& db, const std::string& channel) {
    // gatewayKey is what sandboxSettle signs notifications with. For the RSA channels the merchant
    // keeps its app private key and the gateway's public key, while the gateway keeps its own
    // private key, so each side verifies the other. For WeChat Pay and Douyin one shared text
    // serves both sides. An unknown channel returns empty and stores nothing.
    json::object merchant;
    std::string gatewayKey;
    if (channel == "wxpay") {
        merchant = {{"appid", "wxsandbox0000001"}, {"mchid", "1900000109"}, {"api_key", auth::randomPassword(32)}};
        gatewayKey = text(merchant, "api_key"); // both sides of WeChat Pay v2 share the API key
    } else if (channel == "alipay") {
        auto app = newRsaKeyPair();
        auto gateway = newRsaKeyPair();
        merchant = {{"appid", "2021000000000001"}, {"private_key", app.first}, {"public_key", gateway.second},
                    {"cert_mode", "key"}};
        gatewayKey = gateway.first;
    } else if (channel == "huifu") {
        auto merchantKeys = newRsaKeyPair();
        auto gateway = newRsaKeyPair();
        merchant = {{"huifu_id", "6666000100000001"}, {"private_key", merchantKeys.first}, {"public_key", gateway.second}};
        gatewayKey = gateway.first;
    } else if (channel == "douyin") {
        merchant = {{"appid", "ttsandbox00000001"}, {"salt", auth::randomPassword(32)}, {"token", auth::randomPassword(24)}};
        gatewayKey = text(merchant, "token"); // notifications are signed with the callback token
    } else {
        return {};
    }
    merchant["sandbox"] = true;
    // ON CONFLICT DO NOTHING keeps an existing row, so the returned merchant can differ from the
    // stored one. platformMerchant therefore re-reads the stored row rather than using this return
    // value.
    db.exec("INSERT INTO payment_merchants (tenant_id, channel, config, enabled, updated_at) VALUES (0, ?, ?, 1, ?) "
            "ON CONFLICT (tenant_id, channel) DO NOTHING",
            channel, services.secrets.seal(json::serialize(merchant)), util::nowUtc());
    db.exec("INSERT INTO payment_sandbox_keys (channel, secret) VALUES (?, ?) ON CONFLICT (channel) DO NOTHING", channel,
            services.secrets.seal(gatewayKey));
    return merchant;
}

} // namespace

// A tenant with no settings row counts as switched on (value_or(1)); only a stored 0 switches it
// off.
bool paymentsSwitchedOn(store::Connection& db, std::int64_t tenantId) {
    return db.scalarInt("SELECT enabled FROM payment_settings WHERE tenant_id = ?", tenantId).value_or(1) != 0;
}

// Time is taken from the job scheduler's clock rather than directly from the system clock.
std::time_t nowOf(Services& services) {
    return std::chrono::system_clock::to_time_t(services.jobs.clock()->now());
}

// Stored credentials are used first. Creation and the re-read run in one transaction, and
// whichever row ended up stored is returned, so a row inserted in between wins. Without the
// sandbox, or for an unknown channel, the result is empty.
json::object platformMerchant(Services& services, store::Connection& db, const std::string& channel) {
    auto sealed = db.scalarText("SELECT config FROM payment_merchants WHERE tenant_id = 0 AND channel = ?", channel);
    if (sealed)
        return openConfig(services, *sealed);
    if (!services.config.paymentSandbox || !providerFor(channel))
        return {};
    return db.transaction([&] {
        createSandboxMerchant(services, db, channel);
        auto again = db.scalarText("SELECT config FROM payment_merchants WHERE tenant_id = 0 AND channel = ?", channel);
        return again ? openConfig(services, *again) : json::object{};
    });
}

json::array platformChannels(Services& services, store::Connection& db) {
    json::array out;
    // Payments are collected through the sandbox gateway only: no channel here calls a provider's live
    // API, so without the sandbox no order could ever be paid and none is offered.
    if (!services.config.paymentSandbox || !paymentsSwitchedOn(db, 0))
        return out;
    // A channel is skipped only when its merchant row exists with enabled = 0, or when the
    // provider finds the credentials incomplete. Calling platformMerchant here can create sandbox
    // credentials for a channel seen for the first time.
    for (const auto* p : allProviders()) {
        auto enabled = db.scalarInt("SELECT enabled FROM payment_merchants WHERE tenant_id = 0 AND channel = ?",
                                    p->channel());
        if (enabled && *enabled == 0)
            continue;
        if (!p->complete(platformMerchant(services, db, p->channel())))
            continue;
        out.push_back(json::object{{"value", p->channel()}, {"label", p->label()}, {"short", p->shortName()}});
    }
    return out;
}

// The lifetime column is stored as an integer and turned into a bool here. at() throws if any
// listed column is missing from the row.
json::object orderJson(const json::object& row) {
    return {{"order_no", row.at("order_no")},
            {"plan_code", row.at("plan_code")},
            {"plan_name", row.at("plan_name")},
            {"months", row.at("months")},
            {"lifetime", row.at("lifetime").as_int64() != 0},
            {"amount", row.at("amount")},
            {"channel", row.at("channel")},
            {"status", row.at("status")},
            {"created_at", row.at("created_at")},
            {"paid_at", row.at("paid_at")}};
}

// The result is empty when the channel has no provider or the sandbox is off. Callers read an
// empty result as "no way to pay". The cashier URL is the public base plus the sandbox route for
// this channel and order.
json::object payParamsFor(http::RequestContext& ctx, const json::object& order) {
    auto channel = std::string(order.at("channel").as_string());
    const auto* provider = providerFor(channel);
    if (!provider)
        return {};
    std::string cashier;
    if (ctx.services.config.paymentSandbox)
        cashier = channels::publicBase(ctx) + "/api/payments/sandbox/" + channel + "/" +
                  std::string(order.at("order_no").as_string());
    else
        return {};
    return provider->payParams({std::string(order.at("order_no").as_string()),
                                std::string(order.at("plan_name").as_string()), order.at("amount").as_int64()},
                               cashier);
}

// Packs are looked up first, so a code that names a pack is never read as a plan. A pack is priced
// with 0 months and no lifetime. A GrantError from pricing becomes a 400 with its message.
CreatedOrder createOrder(http::RequestContext& ctx, std::int64_t tenantId, const OrderRequest& request) {
    auto& db = ctx.db();
    auto now = nowOf(ctx.services);
    std::string kind = "plan", name;
    Price price;
    if (auto pack = findPack(db, request.code)) {
        kind = "pack";
        name = pack->name;
        price = {pack->price, 0, false};
    } else {
        auto plan = findPlan(db, request.code);
        if (!plan || !plan->active)
            throw HttpError(400, "套餐不存在或已下架");
        name = plan->name;
        try {
            price = pricePlan(*plan, request.months, request.lifetime);
            price.amount = platform::priceFor(db, tenantId, price.amount); // a reseller's sub-tenant pays less
        } catch (const GrantError& e) {
            throw HttpError(400, e.what());
        }
    }
    // The channel defaults to wxpay. It is checked only when there is something to pay, so a free
    // order stores its channel even if no channel is offered.
    std::string channel = request.channel.empty() ? "wxpay" : request.channel;
    if (price.amount > 0) {
        bool offered = false;
        for (const auto& c : platformChannels(ctx.services, db))
            offered = offered || c.as_object().at("value").as_string() == channel;
        if (!offered)
            throw HttpError(400, "支付通道不可用，请选择其他支付方式");
    }
    std::string clientType = request.clientType;
    // Any client type outside these three is stored as "web".
    if (clientType != "h5" && clientType != "web" && clientType != "mp-toutiao")
        clientType = "web";

    CreatedOrder created;
    std::string secretHash;
    // Only the hash of the poll secret is stored. The plain secret goes back to the caller once,
    // in created.pollSecret.
    if (request.withPollSecret) {
        created.pollSecret = auth::randomPassword(32);
        secretHash = auth::tokenHash(created.pollSecret);
    }
    auto orderNo = newOrderNo(now);
    // The insert and, for a free order, the apply with trade number "free" run in one transaction.
    // A GrantError from the apply becomes a 400.
    db.transaction([&] {
        db.exec("INSERT INTO payment_orders (tenant_id, order_no, kind, plan_code, plan_name, months, lifetime, amount, "
                "channel, client_type, status, poll_secret_hash, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "'pending', ?, ?)",
                tenantId, orderNo, kind, request.code, name, price.months, price.lifetime, price.amount, channel,
                clientType, secretHash.empty() ? std::optional<std::string>() : secretHash, util::formatUtc(now));
        if (price.amount == 0) {
            try {
                created.applied = applyPaidOrder(db, orderNo, "free", now);
            } catch (const GrantError& e) {
                throw HttpError(400, e.what());
            }
            created.paid = true;
        }
    });
    // The row is re-read so the returned order shows the stored columns, including created_at.
    auto row = db.queryOneJson("SELECT * FROM payment_orders WHERE order_no = ?", orderNo);
    created.order = orderJson(*row);
    if (!created.paid)
        created.payParams = payParamsFor(ctx, *row);
    return created;
}

// Steps, in order: find the provider, verify the body with the platform's merchant, look up the
// order, and compare its channel and amount. Any refusal returns false and sets why.
bool handleNotification(Services& services, store::Connection& db, const std::string& channel, std::string_view body,
                        std::string& why) {
    const auto* provider = providerFor(channel);
    if (!provider) {
        why = "unknown channel";
        return false;
    }
    // Plan orders are paid to the platform's merchant: only the platform's keys can confirm them.
    auto notice = provider->verify(body, platformMerchant(services, db, channel));
    if (!notice) {
        why = "signature or merchant mismatch";
        return false;
    }
    auto order = db.queryOneJson("SELECT amount, channel, status FROM payment_orders WHERE order_no = ?", notice->orderNo);
    if (!order) {
        why = "unknown order";
        return false;
    }
    // Both amounts are in fen. For example, an order stored as 1230 matches an Alipay notice with
    // total_amount "12.30", which verify has turned into 1230.
    if (order->at("channel").as_string() != channel || order->at("amount").as_int64() != notice->amount) {
        why = "amount or channel mismatch";
        return false;
    }
    auto now = nowOf(services);
    if (!notice->success) {
        // The status = 'pending' guard keeps a failure notice from changing an order that is
        // already paid or failed. The notice is still acknowledged as handled.
        db.exec("UPDATE payment_orders SET status = 'failed', trade_no = ? WHERE order_no = ? AND status = 'pending'",
                notice->tradeNo, notice->orderNo);
        return true;
    }
    try {
        applyPaidOrder(db, notice->orderNo, notice->tradeNo, now);
    } catch (const GrantError& e) {
        why = e.what();
        return false;
    }
    return true;
}

} // namespace qvo::billing
