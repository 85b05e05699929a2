/*
 * Lists the platforms a shop can connect to and serves all of them through a single sandbox
 * provider. The catalogue is built once and looked up by platform code; its credential fields
 * drive both the admin forms and the sandbox's authorisation checks. Every sandbox call first
 * checks the shop's stored credentials and expiry, then writes one success or failure row to
 * commerce_sandbox_calls. The sandbox's orders come from hashes of the shop id and the day rather
 * than from stored data, so the same order keeps its number while its status and tracking advance
 * over time.
 */
#include "commerce/platforms.h"

#include "commerce/clock.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace qvo::commerce {
namespace json = boost::json;

namespace {

// Names the five token fields after the platform code: clientId picks _client_id and
// _client_secret over _app_key and _app_secret. For example, "pdd" gives pdd_client_id,
// pdd_client_secret, pdd_access_token, pdd_refresh_token and pdd_token_expires_at. Only the
// refresh token and the expiry are optional.
std::vector<CredentialField> tokenFields(const std::string& p, const std::string& keyLabel, bool clientId) {
    const std::string key = clientId ? p + "_client_id" : p + "_app_key";
    const std::string secret = clientId ? p + "_client_secret" : p + "_app_secret";
    return {
        {key, keyLabel, "开放平台应用的 " + std::string(clientId ? "client_id" : "AppKey"), false},
        {secret, clientId ? "Client Secret" : "App Secret", "开放平台应用密钥", false},
        {p + "_access_token", "Access Token", "商家授权后获得的 access_token", false},
        {p + "_refresh_token", "Refresh Token", "填写后到期前自动续期", true},
        {p + "_token_expires_at", "Token 到期时间", "如 2026-12-31T23:59:59", true},
    };
}

// Built once through platforms(). findPlatform returns the first entry with a matching code, so
// codes must be unique. The mock and inbound entries have no credential fields, so authorise
// requires nothing for them.
std::vector<PlatformInfo> buildPlatforms() {
    std::vector<PlatformInfo> list;
    list.push_back({"taobao", "淘宝 / 天猫", "淘宝开放平台应用授权，查询订单、物流与退款", tokenFields("taobao", "App Key", false), {},
                    false, "https://open.taobao.com", "", 86400, "TB"});
    list.push_back({"jd", "京东", "京东宙斯开放平台授权", tokenFields("jd", "App Key", false), {}, false,
                    "https://jos.jd.com", "", 86400, "JD"});
    list.push_back({"pdd", "拼多多", "拼多多开放平台商家授权", tokenFields("pdd", "Client ID", true), {}, false,
                    "https://open.pinduoduo.com", "", 86400, "PDD"});
    list.push_back({"douyin", "抖音电商（抖店）", "抖店开放平台授权；access_token 有效期短，建议填写 refresh_token",
                    tokenFields("douyin", "App Key", false), {{"douyin_shop_id", "抖店店铺 ID", "抖店后台的店铺 ID", true}},
                    false, "https://op.jinritemai.com", "", 7200, "DY"});
    list.push_back({"jushuitan", "聚水潭 ERP", "ERP 全渠道订单",
                    {{"jushuitan_app_key", "App Key", "聚水潭开放平台 AppKey", false},
                     {"jushuitan_app_secret", "App Secret", "聚水潭开放平台 AppSecret", false},
                     {"jushuitan_access_token", "Access Token", "授权后获得的 access_token", false}},
                    {}, false, "https://openweb.jushuitan.com", "", 0, "JST"});
    list.push_back({"mock", "演示店铺", "内置演示平台：无需凭证，自动生成最近 30 天的订单、物流与退款，便于体验与测试", {}, {},
                    false, "", "", 0, "QV"});
    list.push_back({"inbound", "开放接口推送", "ERP / 小程序 / 独立站等外部系统通过开放接口实时推送订单入库", {}, {}, true, "", "",
                    0, ""});
    return list;
}

// A byte-wise xor-and-multiply hash. It depends only on the input bytes, so it gives the same
// value in every run, which is what keeps the generated orders stable between syncs.
std::uint64_t fnv(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Zero-pads to two digits, for example 7 becomes "07".
std::string two(long long v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02lld", v);
    return buf;
}

// Writes one row per sandbox operation with its outcome, so failed and successful calls both leave
// a trace.
void record(store::Connection& db, const ShopRef& shop, const std::string& op, bool ok, const std::string& message,
            const std::string& now) {
    db.exec("INSERT INTO commerce_sandbox_calls (tenant_id, shop_id, platform, operation, ok, message, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            shop.tenantId, shop.shopId, shop.platform, op, ok ? 1 : 0, message, now);
}

// A catalogue product; priceFen is the unit price in fen.
struct Item {
    const char* name;
    const char* sku;
    long long priceFen;
};
constexpr Item kItems[] = {
    {"保温杯 500ml", "CUP-500", 8900},     {"无线蓝牙耳机", "BT-EAR-2", 19900}, {"纯棉T恤 白色 L", "TS-W-L", 5900},
    {"猫粮 2kg 成猫", "CAT-2KG", 12800},   {"扫地机器人 S1", "ROBOT-S1", 129900}, {"护手霜礼盒", "HC-GIFT", 6800},
};
constexpr const char* kNames[] = {"张三", "李四", "王芳", "赵敏", "陈晨", "刘洋", "周杰", "吴雪"};
constexpr const char* kCarriers[] = {"顺丰速运", "中通快递", "圆通速递", "京东物流"};

// The sandbox platform: credentials checked as the platform checks them, tokens that expire, and a
// per-shop order book derived from the shop and the day, so the same order keeps its number and moves
// through its states as time passes.
class SandboxProvider final : public ShopProvider {
public:
    // Authorises and records the result. On failure the call is logged and the same ProviderError
    // is rethrown to the caller.
    std::string probe(store::Connection& db, const ShopRef& shop, const std::string& now) override {
        try {
            authorise(shop, now);
        } catch (const ProviderError& e) {
            record(db, shop, "probe", false, e.what(), now);
            throw;
        }
        auto msg = "店铺「" + shop.shopName + "」授权有效（沙箱平台 " + shop.platform + "）";
        record(db, shop, "probe", true, msg, now);
        return msg;
    }

    // The checks run in order, and the first failure is logged and thrown: the platform must
    // support refresh, a refresh token must exist, it must not carry the revoked marker, and some
    // app or client secret must be set. On success a new random access token is issued, the
    // refresh token is kept, and the expiry is set to now plus the platform's token life.
    TokenGrant refresh(store::Connection& db, const ShopRef& shop, const std::string& now) override {
        const auto* info = findPlatform(shop.platform);
        std::string error;
        const auto rt = field(shop, "_refresh_token");
        if (!info || info->tokenLifeSeconds == 0) error = "该平台不支持刷新 Token";
        else if (rt.empty()) error = "未配置 refresh_token，无法续期";
        else if (revoked(rt)) error = "refresh_token 已失效，请重新授权";
        else if (field(shop, "_app_secret").empty() && field(shop, "_client_secret").empty())
            error = "缺少应用密钥，无法续期";
        if (!error.empty()) {
            record(db, shop, "refresh", false, error, now);
            throw ProviderError(error);
        }
        TokenGrant grant;
        grant.accessToken = "sbx-" + shop.platform + "-" + randomHex(12);
        grant.refreshToken = rt;
        grant.expiresAt = plusSeconds(now, info->tokenLifeSeconds);
        record(db, shop, "refresh", true, "new expiry " + grant.expiresAt, now);
        return grant;
    }

    // The start is clamped to at most 30 days back. Days are walked from today back to one day
    // before the start's day, but never more than 30 days, and orders older than the start are
    // then dropped. The result is sorted by order_time text, newest first.
    std::vector<json::object> orders(store::Connection& db, const ShopRef& shop, const std::string& now,
                                     const std::string& from) override {
        checked(db, shop, now, "orders");
        std::vector<json::object> out;
        const auto nowT = parseTime(now);
        const auto fromT = std::max(parseTime(from), nowT - 30 * 86400);
        for (auto day = nowT / 86400; day >= fromT / 86400 - 1 && day >= nowT / 86400 - 30; --day) {
            for (auto& o : dayOrders(shop, day, nowT))
                if (parseTime(std::string(o["order_time"].as_string())) >= fromT) out.push_back(std::move(o));
        }
        std::sort(out.begin(), out.end(), [](const json::object& a, const json::object& b) {
            return a.at("order_time").as_string() > b.at("order_time").as_string();
        });
        return out;
    }

    // Looks through the last 31 days regardless of any sync window; an unknown number yields
    // nullopt after a successful check.
    std::optional<json::object> order(store::Connection& db, const ShopRef& shop, const std::string& now,
                                      const std::string& orderNo) override {
        checked(db, shop, now, "order");
        for (auto& o : orders30(shop, now))
            if (o["order_no"].as_string() == orderNo) return o;
        return std::nullopt;
    }

    // Returns one refund entry for the order only while the generated order is in the refunding
    // state, and an empty array otherwise.
    json::array refunds(store::Connection& db, const ShopRef& shop, const std::string& now,
                        const std::string& orderNo) override {
        checked(db, shop, now, "refunds");
        json::array out;
        for (auto& o : orders30(shop, now)) {
            if (o["order_no"].as_string() != orderNo || o["status"].as_string() != "refunding") continue;
            out.push_back(json::object{{"status", "退款处理中"},
                                       {"reason", "商品与描述不符"},
                                       {"refund_fee", o["total_amount"]},
                                       {"created_at", o["order_time"]}});
        }
        return out;
    }

private:
    // Any value containing "invalid" counts as revoked, which is how the sandbox imitates a
    // revoked credential.
    static bool revoked(const std::string& value) { return value.find("invalid") != std::string::npos; }

    // Matches by suffix, for example "_app_secret" finds "jd_app_secret". The key must be longer
    // than the suffix, and the first match in the fields' order wins. A missing field gives an
    // empty string.
    static std::string field(const ShopRef& shop, const std::string& ending) {
        for (const auto& [k, v] : shop.fields)
            if (k.size() > ending.size() && k.ends_with(ending)) return v;
        return {};
    }

    // sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte, which is removed
    // afterwards. 12 bytes give 24 hex characters.
    static std::string randomHex(std::size_t bytes) {
        std::vector<unsigned char> raw(bytes);
        randombytes_buf(raw.data(), raw.size());
        std::string hex(bytes * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
        hex.pop_back();
        return hex;
    }

    // The platform's own checks of a call's credentials.
    static void authorise(const ShopRef& shop, const std::string& now) {
        const auto* info = findPlatform(shop.platform);
        if (!info) throw ProviderError("未知平台：" + shop.platform);
        // Checks both the platform's credential fields and its shop extras. A required field that
        // is empty fails, and a value with the revoked marker fails in any field except the
        // expiry.
        for (const auto* list : {&info->fields, &info->extras})
            for (const auto& f : *list) {
                auto it = shop.fields.find(f.field);
                const std::string value = it == shop.fields.end() ? "" : it->second;
                if (!f.optional && value.empty()) throw ProviderError("缺少凭证：" + f.label);
                if (revoked(value) && fieldRole(f.field) != "token_expires_at")
                    throw ProviderError(f.label + " 无效或已被平台吊销");
            }
        // Expiry is compared as text with `now` and only for platforms with a positive token life.
        // A shop with no expiry set is never treated as expired.
        if (info->tokenLifeSeconds > 0 && !shop.tokenExpiresAt.empty() && shop.tokenExpiresAt <= now)
            throw ProviderError("access_token 已过期，请刷新 Token 或重新授权");
    }

    // The shared gate of every data call: it logs a failure and rethrows it, or logs a success
    // with an empty message before the call goes on.
    static void checked(store::Connection& db, const ShopRef& shop, const std::string& now, const std::string& op) {
        try {
            authorise(shop, now);
        } catch (const ProviderError& e) {
            record(db, shop, op, false, e.what(), now);
            throw;
        }
        record(db, shop, op, true, "", now);
    }

    // All orders of today and the 30 days before, unsorted and without the authorisation check;
    // callers run checked first.
    std::vector<json::object> orders30(const ShopRef& shop, const std::string& now) {
        std::vector<json::object> out;
        const auto nowT = parseTime(now);
        for (auto day = nowT / 86400; day >= nowT / 86400 - 30; --day)
            for (auto& o : dayOrders(shop, day, nowT)) out.push_back(std::move(o));
        return out;
    }

    // The orders a shop received on one day (0 to 2), as far as they exist by `nowT`.
    static std::vector<json::object> dayOrders(const ShopRef& shop, long long day, long long nowT) {
        // Unknown platforms or an empty prefix fall back to "OD" for the order number.
        std::vector<json::object> out;
        const auto* info = findPlatform(shop.platform);
        const std::string prefix = info && !info->orderPrefix.empty() ? info->orderPrefix : "OD";
        const auto seed = fnv(std::to_string(shop.shopId) + "/" + std::to_string(day));
        // The seed depends only on the shop and the day, so each day always has the same 0, 1 or 2
        // orders.
        const int count = static_cast<int>(seed % 3);
        const auto date = formatTime(day * 86400).substr(0, 10);
        const std::string compact = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
        for (int i = 0; i < count; ++i) {
            const auto h = fnv(std::to_string(seed) + "#" + std::to_string(i));
            // The time of day comes from hash bits. Orders later than nowT are skipped, so today's
            // orders appear once their time has passed.
            const long long at = day * 86400 + static_cast<long long>((h >> 8) % 86400);
            if (at > nowT) continue;
            const auto ageHours = (nowT - at) / 3600;
            // Status follows age, then overrides: pending_pay for a quarter of orders under 2
            // hours old, paid under 24 hours, shipping under 72 hours, delivered beyond that.
            // After that, refunding (24 hours or older) or closed (2 hours or older) replaces it
            // for some hashes. Example: an order 30 hours old that neither override hits is
            // shipping.
            std::string status = ageHours < 2 && h % 4 == 0 ? "pending_pay"
                                 : ageHours < 24            ? "paid"
                                 : ageHours < 72            ? "shipping"
                                                            : "delivered";
            if (ageHours >= 24 && h % 11 == 0) status = "refunding";
            else if (ageHours >= 2 && h % 13 == 0) status = "closed";
            const auto& item = kItems[(h >> 16) % std::size(kItems)];
            const long long qty = 1 + static_cast<long long>((h >> 24) % 2);
            // "13" followed by nine digits from 100000000 to 999999999 gives an 11-digit number.
            const auto phone = "13" + std::to_string(100000000 + (h >> 32) % 900000000);
            json::object o;
            // Prefix, compact date, shop id modulo 100 as two digits, then the 1-based index. For
            // shop 7, the second order of a day ends in "072".
            o["order_no"] = prefix + compact + two(shop.shopId % 100) + std::to_string(i + 1);
            o["platform"] = shop.platform;
            o["customer_name"] = kNames[(h >> 40) % std::size(kNames)];
            o["customer_phone"] = phone;
            o["total_amount"] = static_cast<double>(item.priceFen * qty) / 100.0;
            o["status"] = status;
            o["status_text"] = statusLabel(status);
            o["order_time"] = formatTime(at);
            o["items"] = json::array{
                json::object{{"name", item.name}, {"sku", item.sku}, {"qty", qty}, {"price", item.priceFen / 100.0}}};
            json::object logistics{{"company", ""}, {"tracking_no", ""}, {"traces", json::array{}}};
            if (status == "shipping" || status == "delivered" || status == "refunding") {
                logistics["company"] = kCarriers[(h >> 48) % std::size(kCarriers)];
                logistics["tracking_no"] = "SF" + std::to_string(1000000000ull + h % 9000000000ull);
                json::array traces;
                // Shipping is placed 20 hours after the order. Shipping, delivered and refunding
                // orders are at least 24 hours old, so the first trace is always in the past. A
                // second trace appears a day later, and delivered orders get a third, so the trace
                // count grows over time and storeOrder reports it as a logistics update.
                const long long shipped = at + 20 * 3600;
                traces.push_back(json::object{{"time", formatTime(shipped)}, {"desc", "商家已发货，快递已揽收"}});
                if (nowT - shipped > 24 * 3600)
                    traces.push_back(json::object{{"time", formatTime(shipped + 24 * 3600)}, {"desc", "快件已到达目的地转运中心"}});
                if (status == "delivered")
                    traces.push_back(json::object{{"time", formatTime(shipped + 48 * 3600)}, {"desc", "已签收，感谢使用"}});
                logistics["traces"] = std::move(traces);
            }
            o["logistics"] = std::move(logistics);
            o["created_at"] = o["order_time"];
            out.push_back(std::move(o));
        }
        return out;
    }
};

} // namespace

// Function-local static: built on first use and returned by reference afterwards, so pointers from
// findPlatform stay valid.
const std::vector<PlatformInfo>& platforms() {
    static const auto list = buildPlatforms();
    return list;
}

// Linear search by code; nullptr for an unknown code, which callers check.
const PlatformInfo* findPlatform(const std::string& code) {
    for (const auto& p : platforms())
        if (p.platform == code) return &p;
    return nullptr;
}

// The doc key is included only when the entry has one.
json::object platformJson(const PlatformInfo& p) {
    auto fields = [](const std::vector<CredentialField>& list) {
        json::array out;
        for (const auto& f : list)
            out.push_back(json::object{
                {"field", f.field}, {"label", f.label}, {"placeholder", f.placeholder}, {"optional", f.optional}});
        return out;
    };
    json::object o{{"platform", p.platform}, {"name", p.name},          {"desc", p.desc},
                   {"fields", fields(p.fields)}, {"shop_extras", fields(p.extras)}, {"inbound", p.inbound},
                   {"portal", p.portal}};
    if (!p.doc.empty()) o["doc"] = p.doc;
    return o;
}

// Maps a credential field name to its role by suffix, for example "pdd_client_secret" to
// "app_secret". Names with no known suffix, such as "douyin_shop_id", come back unchanged.
std::string fieldRole(const std::string& f) {
    if (f.ends_with("_refresh_token")) return "refresh_token";
    if (f.ends_with("_token_expires_at")) return "token_expires_at";
    if (f.ends_with("_access_token")) return "access_token";
    if (f.ends_with("_app_secret") || f.ends_with("_client_secret")) return "app_secret";
    if (f.ends_with("_app_key") || f.ends_with("_client_id")) return "app_key";
    return f;
}

// The platform code is ignored: every platform, inbound included, gets the same sandbox instance.
ShopProvider& providerFor(const std::string&) {
    static SandboxProvider sandbox;
    return sandbox;
}

} // namespace qvo::commerce
