// The tenant's sensitive words: list, add, remove.
#include "admin/fields.h"
#include "http/router.h"
#include "quality/sensitive_words.h"
#include "services.h"

#include <boost/json.hpp>

namespace qvo::settings {

namespace json = boost::json;
using namespace qvo::http;

namespace {

const Access kAdmins = Access::roles({"admin"});

Response list(RequestContext& ctx) {
    // Words are listed in id order, scoped to the caller's tenant.
    auto st = ctx.db().prepare("SELECT id, word, action FROM sensitive_words WHERE tenant_id = ? ORDER BY id");
    st.bindAll(ctx.tenantId());
    json::array words;
    while (st.step())
        words.push_back(json::object{{"id", st.int64(0)}, {"word", st.text(1)}, {"action", st.text(2)}});
    return items(std::move(words));
}

Response add(RequestContext& ctx) {
    const std::string word = admin::trimmed(ctx.requireString("word"));
    admin::checkLength(word, 50, "敏感词");
    // action defaults to "block" when absent; only "block" and "flag" are accepted.
    std::string action = ctx.optString("action").value_or("block");
    if (action != "block" && action != "flag")
        badRequest("动作须为 block（拦截）或 flag（告警）");
    try {
        // The word is stored trimmed and at most 50 characters long; RETURNING gives the new id
        // without a second query.
        auto id = ctx.db().scalarInt("INSERT INTO sensitive_words (tenant_id, word, action) VALUES (?, ?, ?) RETURNING id",
                                     ctx.tenantId(), word, action);
        return http::json(json::object{{"id", id.value_or(0)}, {"word", word}, {"action", action}});
    } catch (const store::DbError& e) {
        // A unique-constraint violation becomes 409 so a repeated word is reported as a conflict;
        // any other database error is rethrown unchanged.
        if (e.isConstraintUnique())
            conflict("该敏感词已存在");
        throw;
    }
}

Response remove(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    // Filtering on tenant_id as well means an id from another tenant deletes nothing and answers
    // 404, as a missing id does.
    if (ctx.db().exec("DELETE FROM sensitive_words WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()) == 0)
        notFound("敏感词不存在");
    return ok();
}

} // namespace

std::vector<Route> sensitiveWordRoutes() {
    return {
        {Verb::get, "/api/admin/sensitive", kAdmins, list, "the tenant's sensitive words"},
        {Verb::post, "/api/admin/sensitive", kAdmins, add, "add a sensitive word (block or flag)"},
        {Verb::delete_, "/api/admin/sensitive/{id}", kAdmins, remove, "remove a sensitive word"},
    };
}

} // namespace qvo::settings
