/*
 * Handles the deal form and deal rows. A request's input goes through checkDealInput first, which
 * stops a bad request with a 400 message. saveDeal then writes it. Reads select kDealSelect and
 * pass each row through dealJson before it is answered. saveDeal counts on checkDealInput having
 * been called with creating set, because a new deal's insert dereferences the customer name
 * without checking it.
 */
#include "crm/deal_store.h"

#include "admin/fields.h"
#include "crm/deals.h"
#include "http/error.h"

namespace qvo::crm {
namespace json = boost::json;

// The owner's name falls back from a non-empty nickname to the username and then to an empty
// string. The join also needs the owner to be in the deal's tenant, so an owner id from another
// tenant yields an empty name and mobile.
const char* const kDealSelect =
    "SELECT d.id, d.customer_name, d.category, d.phone, d.address, d.source, d.intent_at, d.deal_at, d.expire_at, "
    "d.intent_content, d.deal_content, d.contract_amount, d.renew_amount, d.attachments, d.owner_id, "
    "COALESCE(NULLIF(u.nickname, ''), u.username, '') AS owner_name, COALESCE(u.phone, '') AS owner_mobile, "
    "d.follow_records, d.created_at FROM deals d LEFT JOIN users u ON u.id = d.owner_id AND u.tenant_id = d.tenant_id";

namespace {
// Stored JSON text becomes a JSON array, and any other outcome becomes an empty array: a
// non-string value, text that fails to parse, or valid JSON that is not an array (e.g. {"a":1}).
// Callers can therefore treat the value as an array.
json::value parsedArray(const json::value& text) {
    boost::system::error_code ec;
    auto v = json::parse(text.is_string() ? std::string_view(text.as_string()) : std::string_view("[]"), ec);
    return !ec && v.is_array() ? v : json::array{};
}
} // namespace

// Takes the row by value and returns it enriched. days_left is null when expire_at is not a
// calendar date, for example when it is empty. Otherwise it is the signed number of days from
// today, negative once expired.
json::object dealJson(json::object row, const std::string& today) {
    row["attachments"] = parsedArray(row["attachments"]);
    row["follow_records"] = parsedArray(row["follow_records"]);
    auto left = daysBetween(today, std::string(row["expire_at"].as_string()));
    row["days_left"] = left ? json::value(*left) : json::value(nullptr);
    // An amount stored as a whole number comes back as int64. Converting it makes both amounts
    // doubles in every answer.
    for (auto key : {"contract_amount", "renew_amount"})
        if (row[key].is_int64()) row[key] = static_cast<double>(row[key].as_int64());
    return row;
}

// With creating set, a missing or blank customer name is refused. On update the name is checked
// only when it is sent, and it may not be blank. Every other field is checked only when present.
void checkDealInput(store::Connection& db, std::int64_t tenantId, const DealInput& in, bool creating) {
    if (creating && admin::trimmed(in.customerName.value_or("")).empty()) http::badRequest("请填写客户名称");
    if (in.customerName && admin::trimmed(*in.customerName).empty()) http::badRequest("请填写客户名称");
    auto len = [](const std::optional<std::string>& v, std::size_t max, const char* label) {
        if (v) admin::checkLength(*v, max, label);
    };
    len(in.customerName, 64, "客户名称");
    len(in.category, 32, "客户分类");
    len(in.phone, 32, "客户电话");
    len(in.address, 200, "客户地址");
    len(in.source, 32, "客户来源");
    len(in.intentContent, 2000, "意向内容");
    len(in.dealContent, 2000, "成交内容");
    // An empty date is let through, so it can clear the stored value. Anything else must be a real
    // calendar date, so 2023-02-29 is refused.
    for (const auto* d : {&in.intentAt, &in.dealAt, &in.expireAt})
        if (*d && !d->value().empty() && !isDate(**d)) http::badRequest("日期格式应为 YYYY-MM-DD：" + **d);
    // The negated form also refuses NaN, since both comparisons are false for NaN. The range is 0
    // up to, but not including, 1e12.
    for (const auto* a : {&in.contractAmount, &in.renewAmount})
        if (*a && !(**a >= 0 && **a < 1e12)) http::badRequest("金额须为不小于 0 的数字");
    if (in.attachments) {
        if (in.attachments->size() > 20) http::badRequest("附件最多 20 个");
        for (const auto& a : *in.attachments)
            if (a.size() > 300 || (a.rfind("/api/uploads/", 0) != 0 && a.rfind("/api/files/", 0) != 0))
                http::badRequest("附件地址无效");
    }
    // An owner id of 0 means no owner and skips the lookup. Any other id must belong to a user of
    // the same tenant.
    if (in.ownerId && *in.ownerId != 0 &&
        !db.scalarInt("SELECT 1 FROM users WHERE id = ? AND tenant_id = ?", *in.ownerId, tenantId))
        http::badRequest("坐席专员不存在");
}

// Every write runs inside one db.transaction call. A new deal is first inserted with only its name
// and times. Each field that was given is then written by its own UPDATE, and fields that were not
// given keep their stored values.
std::int64_t saveDeal(store::Connection& db, std::int64_t tenantId, std::int64_t id, const DealInput& in,
                      const std::string& now) {
    return db.transaction([&] {
        // id is captured by reference, so the id returned by the insert is the one used by every
        // later update and the one returned.
        if (id == 0)
            id = *db.scalarInt("INSERT INTO deals (tenant_id, customer_name, created_at, updated_at) VALUES (?, ?, ?, ?) "
                               "RETURNING id",
                               tenantId, admin::trimmed(*in.customerName), now, now);
        auto set = [&](const char* column, const std::optional<std::string>& v) {
            if (v)
                db.exec(std::string("UPDATE deals SET ") + column + " = ? WHERE id = ? AND tenant_id = ?", *v, id,
                        tenantId);
        };
        if (in.customerName) set("customer_name", admin::trimmed(*in.customerName));
        set("category", in.category);
        set("phone", in.phone);
        set("address", in.address);
        set("source", in.source);
        set("intent_at", in.intentAt);
        set("deal_at", in.dealAt);
        set("intent_content", in.intentContent);
        set("deal_content", in.dealContent);
        // The old expiry is read before it is overwritten. The reminder rows are deleted only when
        // the date actually changes, so re-sending the same date keeps the steps already reminded.
        if (in.expireAt) {
            auto old = db.scalarText("SELECT expire_at FROM deals WHERE id = ? AND tenant_id = ?", id, tenantId);
            if (old && *old != *in.expireAt) db.exec("DELETE FROM deal_reminds WHERE deal_id = ?", id);
            set("expire_at", in.expireAt);
        }
        if (in.contractAmount)
            db.exec("UPDATE deals SET contract_amount = ? WHERE id = ? AND tenant_id = ?", *in.contractAmount, id,
                    tenantId);
        if (in.renewAmount)
            db.exec("UPDATE deals SET renew_amount = ? WHERE id = ? AND tenant_id = ?", *in.renewAmount, id, tenantId);
        if (in.attachments) {
            json::array arr;
            for (const auto& a : *in.attachments) arr.emplace_back(a);
            db.exec("UPDATE deals SET attachments = ? WHERE id = ? AND tenant_id = ?", json::serialize(arr), id,
                    tenantId);
        }
        if (in.ownerId) db.exec("UPDATE deals SET owner_id = ? WHERE id = ? AND tenant_id = ?", *in.ownerId, id, tenantId);
        // The deal belongs to the customer with its phone number, when there is one.
        db.exec("UPDATE deals SET customer_id = COALESCE((SELECT MIN(c.id) FROM customers c WHERE c.tenant_id = "
                "deals.tenant_id AND c.phone = deals.phone AND deals.phone <> ''), 0), updated_at = ? "
                "WHERE id = ? AND tenant_id = ?",
                now, id, tenantId);
        return id;
    });
}

} // namespace qvo::crm
