/*
 * Implements the request context's readers: a database connection taken on first use, the identity
 * guard, and typed access to the JSON body, path and query. Wrong input becomes an HTTP error: 400
 * with a Chinese detail naming the field, 404 for a non-numeric path number, 401 when no user is
 * signed in.
 */
#include "http/request_context.h"

#include "services.h"

#include <charconv>

namespace qvo::http {

namespace {
// Accepts only the whole text as a base-10 int64: "42" parses, while "", "12a", " 5", "+5" and
// out-of-range numbers give nullopt.
std::optional<std::int64_t> parseInt(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::string missing(std::string_view key) { return "缺少字段：" + std::string(key); }
std::string malformed(std::string_view key) { return "字段格式错误：" + std::string(key); }
} // namespace

RequestContext::RequestContext(Services& s, const HttpRequest& r, std::string ip)
    : services(s), request(r), clientIp(std::move(ip)) {}

store::Connection& RequestContext::db() {
    // The handle is kept in m_db, so later calls in the same request reuse one pooled connection.
    if (!m_db)
        m_db = services.db.acquire();
    return *m_db;
}

const Identity& RequestContext::identity() const {
    if (!user)
        throw HttpError(401, detail_text::kUnauthorized);
    return *user;
}

const boost::json::object& RequestContext::bodyObject() const {
    // A null body reads as an empty object, so optional fields come back absent and required ones
    // report missing; static keeps the returned reference valid.
    static const boost::json::object empty;
    if (body.is_null())
        return empty;
    if (!body.is_object())
        badRequest("请求体必须是 JSON 对象");
    return body.get_object();
}

std::optional<std::string> RequestContext::optString(std::string_view key) const {
    const auto& obj = bodyObject();
    auto it = obj.find(key);
    if (it == obj.end() || it->value().is_null())
        return std::nullopt;
    if (!it->value().is_string())
        badRequest(malformed(key));
    return std::string(it->value().get_string());
}

std::string RequestContext::requireString(std::string_view key) const {
    auto value = optString(key);
    // A whitespace-only value counts as missing: "  " throws the missing-field error.
    if (!value || value->find_first_not_of(" \t\r\n") == std::string::npos)
        badRequest(missing(key));
    return *value;
}

std::optional<std::int64_t> RequestContext::optInt(std::string_view key) const {
    const auto& obj = bodyObject();
    auto it = obj.find(key);
    if (it == obj.end() || it->value().is_null())
        return std::nullopt;
    const auto& v = it->value();
    // Accepted forms: int64; uint64 up to INT64_MAX; a whole double (3.0 gives 3, 3.5 is
    // rejected); integer text ("42" gives 42, "" counts as absent).
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get_uint64());
    if (v.is_double() && v.get_double() == static_cast<double>(static_cast<std::int64_t>(v.get_double())))
        return static_cast<std::int64_t>(v.get_double());
    if (v.is_string()) {
        if (v.get_string().empty())
            return std::nullopt;
        if (auto parsed = parseInt(v.get_string()))
            return parsed;
    }
    // Anything else, such as a bool, an object or "4.2", is a malformed field.
    badRequest(malformed(key));
}

std::int64_t RequestContext::requireInt(std::string_view key) const {
    auto value = optInt(key);
    if (!value)
        badRequest(missing(key));
    return *value;
}

bool RequestContext::optBool(std::string_view key, bool fallback) const {
    const auto& obj = bodyObject();
    auto it = obj.find(key);
    if (it == obj.end() || it->value().is_null())
        return fallback;
    const auto& v = it->value();
    if (v.is_bool())
        return v.get_bool();
    // Numbers count as booleans by being non-zero; a string such as "true" is malformed.
    if (v.is_int64())
        return v.get_int64() != 0;
    badRequest(malformed(key));
}

const std::string& RequestContext::pathParam(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end())
        throw std::logic_error("route has no path parameter " + name);
    return it->second;
}

std::int64_t RequestContext::pathInt(const std::string& name) const {
    auto value = parseInt(pathParam(name));
    // A non-numeric id answers 404, as for a record that does not exist.
    if (!value)
        notFound();
    return *value;
}

std::optional<std::string> RequestContext::queryParam(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

std::int64_t RequestContext::queryInt(const std::string& name, std::int64_t fallback) const {
    auto text = queryParam(name);
    // An empty query value counts as absent and yields the fallback.
    if (!text || text->empty())
        return fallback;
    auto value = parseInt(*text);
    if (!value)
        badRequest("参数格式错误：" + name);
    return *value;
}

Paging RequestContext::paging(int defaultSize, int maxSize) const {
    Paging p;
    // page is held to 1..1,000,000: page=0 or page=-3 give 1.
    p.page = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(queryInt("page", 1), 1'000'000)));
    auto size = queryInt("page_size", defaultSize);
    // page_size=500 with maxSize 100 gives 100; page_size=0 gives 1.
    p.pageSize = static_cast<int>(std::clamp<std::int64_t>(size, 1, maxSize));
    return p;
}

std::string RequestContext::header(std::string_view name) const {
    // A missing header and an empty one both return an empty string.
    auto it = request.find(name);
    if (it == request.end())
        return {};
    return std::string(it->value());
}

} // namespace qvo::http
