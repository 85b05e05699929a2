// The product catalogue: the workbench's search (type, keyword, channel visibility) and the
// administrator's create, edit and delete.
#include "admin/fields.h"
#include "commerce/clock.h"
#include "commerce/products.h"
#include "commerce/routes.h"
#include "knowledge/request_fields.h"
#include "services.h"

#include <algorithm>
#include <set>

namespace qvo::commerce {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// The only type codes checkProduct accepts; the import turns its Chinese labels into these.
const std::set<std::string> kTypes{"goods", "service", "promo", "doc"};

// cardOf and productJson read these columns by name, so any query feeding them must select all of
// them.
constexpr const char* kProductColumns = "id, name, sku, type, title, subtitle, cover_url, price_fen, unit, tags, "
                                        "action_label, action_url, channel_ids, enabled, created_at";

// Tags are stored as serialized JSON. A non-string, malformed or non-array value becomes an empty
// list.
json::value parsedTags(const json::value& text) {
    boost::system::error_code ec;
    auto v = json::parse(text.is_string() ? std::string(text.as_string()) : "[]", ec);
    return !ec && v.is_array() ? v : json::array{};
}

json::object cardOf(const json::object& row) {
    // An empty title falls back to the product name.
    json::object card{{"title", row.at("title").as_string().empty() ? row.at("name") : row.at("title")},
                      {"subtitle", row.at("subtitle")},
                      {"cover_url", row.at("cover_url")},
                      {"price_fen", row.at("price_fen")},
                      {"unit", row.at("unit")},
                      {"tags", parsedTags(row.at("tags"))}};
    json::object action{{"label", row.at("action_label")}};
    // The label is always present, but the url only when one is stored.
    if (!row.at("action_url").as_string().empty()) action["url"] = row.at("action_url");
    card["action"] = std::move(action);
    return card;
}

json::object productJson(const json::object& row) {
    json::array channels;
    // The stored form ",3,7," gives [3, 7], and an empty string gives [], meaning the product is
    // visible on every channel.
    std::string ids(row.at("channel_ids").as_string());
    for (std::size_t from = 0; from < ids.size();) {
        auto comma = ids.find(',', from);
        auto part = ids.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!part.empty()) channels.push_back(std::atoll(part.c_str()));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return json::object{{"id", row.at("id")},           {"name", row.at("name")},
                        {"sku", row.at("sku")},         {"type", row.at("type")},
                        {"card", cardOf(row)},          {"channel_ids", std::move(channels)},
                        {"enabled", row.at("enabled").to_number<std::int64_t>() != 0},
                        {"created_at", row.at("created_at")}};
}

Response search(RequestContext& ctx) {
    // The workbench sees only enabled products.
    std::string sql = std::string("SELECT ") + kProductColumns + " FROM products WHERE tenant_id = ? AND enabled = 1";
    std::vector<std::variant<std::int64_t, std::string>> args{ctx.tenantId()};
    if (auto type = ctx.queryParam("type").value_or(""); !type.empty()) {
        sql += " AND type = ?";
        args.push_back(type);
    }
    if (auto kw = admin::trimmed(ctx.queryParam("keyword").value_or("")); !kw.empty()) {
        // The keyword is cut to its first 64 bytes, and the same pattern is bound once for each of
        // the four columns.
        auto p = knowledge::containsPattern(kw.substr(0, 64));
        sql += " AND (name LIKE ? ESCAPE '\\' OR sku LIKE ? ESCAPE '\\' OR title LIKE ? ESCAPE '\\' OR tags LIKE ? "
               "ESCAPE '\\')";
        for (int i = 0; i < 4; ++i) args.push_back(p);
    }
    // A product limited to some channels shows only on those; without a channel every product shows.
    if (auto channel = ctx.queryInt("channel_id", 0); channel > 0) {
        // This depends on the stored commas at both ends. Channel 7 becomes "%,7,%", which matches
        // ",3,7," but not ",17,".
        sql += " AND (channel_ids = '' OR channel_ids LIKE ?)";
        args.push_back("%," + std::to_string(channel) + ",%");
    }
    // Defaults to 100 and is clamped to 1–200. As an integer, it can be written into the SQL
    // directly.
    const auto limit = std::clamp<std::int64_t>(ctx.queryInt("limit", 100), 1, 200);
    sql += " ORDER BY id DESC LIMIT " + std::to_string(limit);
    auto st = ctx.db().prepare(sql);
    int i = 1;
    // Placeholders are numbered from 1 in the order `args` was filled, which follows the order the
    // clauses were appended.
    for (const auto& a : args) std::visit([&](const auto& v) { st.bindOne(i++, v); }, a);
    json::array out;
    while (st.step()) out.push_back(productJson(st.row()));
    return items(std::move(out));
}

// Includes disabled products and has no limit.
Response adminList(RequestContext& ctx) {
    auto rows = ctx.db().queryJson(std::string("SELECT ") + kProductColumns +
                                       " FROM products WHERE tenant_id = ? ORDER BY id DESC",
                                   ctx.tenantId());
    json::array out;
    for (auto& r : rows) out.push_back(productJson(r.as_object()));
    return items(std::move(out));
}

// An empty address is allowed. Otherwise it must be an http(s) URL or a site path starting with
// "/", of at most 1000 bytes.
std::string webAddress(const std::string& url, const char* label) {
    if (url.empty()) return url;
    if (!(url.starts_with("https://") || url.starts_with("http://") || url.starts_with("/")) || url.size() > 1000)
        badRequest(std::string(label) + "须为 http(s) 地址");
    return url;
}

} // namespace

// Turns a save body into ProductInput, or throws on the first bad value. Hand-made saves and the
// import both come through here.
ProductInput checkProduct(const json::object& b) {
    auto text = [&](const json::object& o, const char* key) {
        auto* v = o.if_contains(key);
        return v && v->is_string() ? admin::trimmed(v->as_string()) : std::string();
    };
    ProductInput in;
    in.name = text(b, "name");
    if (in.name.empty()) badRequest("请填写产品名称");
    admin::checkLength(in.name, 100, "产品名称");
    in.sku = text(b, "sku");
    admin::checkLength(in.sku, 64, "商品编号");
    // An absent type means "goods". A present but empty or non-string type reads as "" and is
    // refused.
    in.type = b.contains("type") ? text(b, "type") : std::string("goods");
    if (!kTypes.count(in.type)) badRequest("产品类型须为 goods、service、promo 或 doc");
    const json::object* card = nullptr;
    if (auto* c = b.if_contains("card"); c && c->is_object()) card = &c->as_object();
    auto cardText = [&](const char* key, std::size_t max, const char* label) {
        std::string v = card ? text(*card, key) : std::string();
        admin::checkLength(v, max, label);
        return v;
    };
    in.title = cardText("title", 100, "卡片标题");
    in.subtitle = cardText("subtitle", 200, "副标题");
    in.coverUrl = webAddress(cardText("cover_url", 1000, "封面地址"), "封面地址");
    in.unit = cardText("unit", 16, "单位");
    if (card)
        if (auto* p = card->if_contains("price_fen"); p && !p->is_null()) {
            if (!p->is_int64() || p->as_int64() < 0) badRequest("价格须为不小于 0 的整数（分）");
            in.priceFen = p->as_int64();
        }
    json::array tags;
    if (card)
        if (auto* t = card->if_contains("tags"); t && t->is_array())
            for (const auto& x : t->as_array())
                if (x.is_string() && !x.as_string().empty() && tags.size() < 10) tags.push_back(x);
    in.tags = json::serialize(tags);
    if (card)
        if (auto* a = card->if_contains("action"); a && a->is_object()) {
            in.actionLabel = text(a->as_object(), "label");
            in.actionUrl = webAddress(text(a->as_object(), "url"), "跳转地址");
        }
    // Checked even when there is no action object, when the label is "".
    admin::checkLength(in.actionLabel, 16, "按钮文字");
    if (auto* ch = b.if_contains("channel_ids"); ch && ch->is_array() && !ch->as_array().empty()) {
        // Builds ",3,7,", the form search's LIKE filter depends on. Only a non-empty list sets it,
        // and channel existence is not checked here.
        in.channelIds = ",";
        for (const auto& x : ch->as_array()) {
            if (!x.is_int64() || x.as_int64() <= 0) badRequest("channel_ids 须为渠道 ID 列表");
            in.channelIds += std::to_string(x.as_int64()) + ",";
        }
    }
    // Absent or null leaves ProductInput's own value; anything else must be a JSON boolean.
    if (auto* e = b.if_contains("enabled"); e && !e->is_null()) {
        if (!e->is_bool()) badRequest("enabled 须为 true 或 false");
        in.enabled = e->as_bool();
    }
    return in;
}

// `now` becomes created_at, which updateProduct never changes.
std::int64_t insertProduct(store::Connection& db, std::int64_t tenantId, const ProductInput& in, const std::string& now) {
    db.exec("INSERT INTO products (tenant_id, name, sku, type, title, subtitle, cover_url, price_fen, unit, tags, "
            "action_label, action_url, channel_ids, enabled, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?)",
            tenantId, in.name, in.sku, in.type, in.title, in.subtitle, in.coverUrl, in.priceFen, in.unit, in.tags,
            in.actionLabel, in.actionUrl, in.channelIds, in.enabled ? 1 : 0, now);
    return db.lastInsertId();
}

// Returns false when no product with this ID belongs to the tenant.
bool updateProduct(store::Connection& db, std::int64_t tenantId, std::int64_t id, const ProductInput& in) {
    return db.exec("UPDATE products SET name = ?, sku = ?, type = ?, title = ?, subtitle = ?, cover_url = ?, "
                   "price_fen = ?, unit = ?, tags = ?, action_label = ?, action_url = ?, channel_ids = ?, "
                   "enabled = ? WHERE id = ? AND tenant_id = ?",
                   in.name, in.sku, in.type, in.title, in.subtitle, in.coverUrl, in.priceFen, in.unit, in.tags,
                   in.actionLabel, in.actionUrl, in.channelIds, in.enabled ? 1 : 0, id, tenantId) > 0;
}

namespace {

Response create(RequestContext& ctx) {
    auto in = checkProduct(ctx.bodyObject());
    auto id = insertProduct(ctx.db(), ctx.tenantId(), in, nowText(ctx.services));
    // Answers 201 with the new product's ID.
    return http::json(json::object{{"id", id}}, 201);
}

Response update(RequestContext& ctx) {
    auto in = checkProduct(ctx.bodyObject());
    // Products of another tenant are reported as not found, the same as missing ones.
    if (!updateProduct(ctx.db(), ctx.tenantId(), ctx.pathInt("id"), in)) notFound("产品不存在");
    return ok();
}

Response remove(RequestContext& ctx) {
    if (!ctx.db().exec("DELETE FROM products WHERE id = ? AND tenant_id = ?", ctx.pathInt("id"), ctx.tenantId()))
        notFound("产品不存在");
    return ok();
}

} // namespace

// Returns nothing for a product that is missing, disabled or belongs to another tenant. The remark
// is added only when it is non-blank after trimming.
std::optional<json::object> productCard(store::Connection& db, std::int64_t tenantId, std::int64_t productId,
                                        const std::string& remark) {
    auto row = db.queryOneJson(std::string("SELECT ") + kProductColumns +
                                   " FROM products WHERE id = ? AND tenant_id = ? AND enabled = 1",
                               productId, tenantId);
    if (!row) return std::nullopt;
    auto card = cardOf(*row);
    card["product_id"] = productId;
    const auto r = admin::trimmed(remark);
    if (!r.empty()) card["remark"] = r;
    return card;
}

std::vector<Route> productRoutes() {
    // Agents and administrators can search; only administrators see the whole catalogue and can
    // change it.
    const auto staff = Access::roles({"agent", "admin"});
    const auto admins = Access::roles({"admin", "superadmin"}).tenantScoped();
    return {
        {Verb::get, "/api/products", staff, search, "products for cards (keyword, type, channel_id, limit)"},
        {Verb::get, "/api/products/all", admins, adminList, "the whole catalogue, disabled products too"},
        {Verb::post, "/api/products", admins, create, "add a product"},
        {Verb::put, "/api/products/{id}", admins, update, "edit a product"},
        {Verb::delete_, "/api/products/{id}", admins, remove, "delete a product"},
    };
}

} // namespace qvo::commerce
