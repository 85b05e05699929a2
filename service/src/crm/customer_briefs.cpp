// List badges of the workbench, read from the unified customer of each listed conversation.
#include "crm/customers.h"

#include <map>

namespace qvo::crm {
namespace json = boost::json;

namespace {

// Ids per execution of the badge statement; unused places are bound to '' (no conversation has it).
constexpr std::size_t kChunk = 100;

std::string placeholders() {
    std::string text = "?";
    for (std::size_t i = 1; i < kChunk; ++i) text += ", ?";
    return text;
}

// Per listed conversation and per source: how many conversations came that way, with the customer's
// tags, stage and merge mark. The first part walks the customer's conversations; the second answers for
// conversations not attached yet by their web visitor id (a visitor without one has this one visit).
const std::string& briefSql() {
    static const std::string sql =
        "SELECT c.id, o.source, COUNT(*), cu.tags, cu.lifecycle, cu.merged, 1 "
        "FROM conversations c "
        "JOIN customer_sessions s ON s.conversation_id = c.id AND s.tenant_id = c.tenant_id "
        "JOIN customers cu ON cu.id = s.customer_id AND cu.tenant_id = c.tenant_id "
        "JOIN customer_sessions s2 ON s2.tenant_id = c.tenant_id AND s2.customer_id = s.customer_id "
        "JOIN conversations o ON o.id = s2.conversation_id AND o.tenant_id = c.tenant_id "
        "WHERE c.tenant_id = ? AND c.id IN (" + placeholders() + ") "
        "GROUP BY c.id, o.source, cu.tags, cu.lifecycle, cu.merged "
        "UNION ALL "
        "SELECT c.id, CASE WHEN c.client_id = '' THEN c.source ELSE o.source END, COUNT(*), '[]', '', 0, 0 "
        "FROM conversations c LEFT JOIN conversations o ON c.client_id <> '' AND o.tenant_id = c.tenant_id "
        "AND o.client_id = c.client_id "
        "WHERE c.tenant_id = ? AND c.id IN (" + placeholders() + ") "
        "AND NOT EXISTS (SELECT 1 FROM customer_sessions s WHERE s.conversation_id = c.id AND s.tenant_id = c.tenant_id) "
        "GROUP BY 1, 2 ORDER BY 1, 2";
    return sql;
}

json::array tagArray(std::string_view text) {
    json::array out;
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    if (ec || !v.is_array()) return out;
    for (const auto& t : v.as_array())
        if (t.is_string()) out.push_back(t);
    return out;
}

} // namespace

json::object customerBriefs(store::Connection& db, std::int64_t tenantId, const std::vector<std::string>& ids) {
    struct Acc {
        json::array sources;
        std::int64_t visits = 0;
        json::array tags;
        std::string lifecycle;
        bool mergedMark = false;
        bool attached = false;
    };
    std::map<std::string, Acc> acc;
    std::vector<std::string> order;
    db.readSnapshot([&] {
        for (std::size_t from = 0; from < ids.size(); from += kChunk) {
            auto st = db.prepare(briefSql());
            int at = 1;
            for (int part = 0; part < 2; ++part) {
                st.bindOne(at++, tenantId);
                for (std::size_t i = 0; i < kChunk; ++i) {
                    const std::size_t k = from + i;
                    st.bindOne(at++, k < ids.size() ? std::string_view(ids[k]) : std::string_view());
                }
            }
            while (st.step()) {
                auto [it, fresh] = acc.try_emplace(st.text(0));
                auto& a = it->second;
                if (fresh) order.push_back(it->first);
                a.sources.emplace_back(st.textView(1));
                a.visits += st.int64(2);
                a.attached = st.int64(6) == 1;
                if (a.attached) {
                    a.tags = tagArray(st.textView(3));
                    a.lifecycle = st.text(4);
                    a.mergedMark = st.int64(5) == 1;
                }
            }
        }
    });
    json::object items;
    for (const auto& id : order) {
        auto& a = acc[id];
        // Returning: the person has more than one conversation, or was put together from several records.
        const bool returning = a.visits > 1 || a.mergedMark;
        std::string stage = a.attached && !a.lifecycle.empty() ? a.lifecycle : (a.visits > 1 ? "repeated" : "new");
        items[id] = json::object{{"tags", std::move(a.tags)},
                                 {"merged", returning},
                                 {"sources", std::move(a.sources)},
                                 {"lifecycle", std::move(stage)}};
    }
    return items;
}

} // namespace qvo::crm
