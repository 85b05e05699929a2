/*
 * Parses the body's id list and builds escaped LIKE patterns for the knowledge routes.
 */
#include "knowledge/request_fields.h"

#include "http/error.h"

#include <set>

namespace qvo::knowledge {

std::vector<std::int64_t> readIdList(http::RequestContext &ctx, const std::string &emptyDetail) {
    const auto *raw = ctx.bodyObject().if_contains("ids");
    if (!raw || !raw->is_array() || raw->as_array().empty())
        http::badRequest(emptyDetail);
    if (raw->as_array().size() > 1000)
        http::badRequest("一次最多处理 1000 条");
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    for (const auto &v : raw->as_array()) {
        if (!v.is_int64())
            http::badRequest("ids 必须是 ID 的列表");
        // set::insert reports false for a repeat, so [3, 5, 3] yields [3, 5], keeping first-seen
        // order.
        if (seen.insert(v.as_int64()).second)
            ids.push_back(v.as_int64());
    }
    return ids;
}

std::string containsPattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        // Backslash escaping matches the ESCAPE '\' in the callers' queries: "50%" becomes
        // "%50\%%".
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

} // namespace qvo::knowledge
