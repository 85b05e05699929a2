#pragma once
// Everything a handler knows about one request: who (from the token), where from, what was asked.
#include "http/error.h"
#include "http/types.h"
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvo {
struct Services;
}

namespace qvo::http {

// The signed-in user, read from the database for the request's token.
struct Identity {
    std::int64_t userId = 0;
    std::int64_t tenantId = 0;
    std::string role; // agent, admin or superadmin
    std::string nickname;
    std::string username;
};

struct Paging {
    int page = 1;
    int pageSize = 20;
    int offset() const { return (page - 1) * pageSize; }
};

class RequestContext {
public:
    RequestContext(Services& services, const HttpRequest& request, std::string clientIp);

    Services& services;
    const HttpRequest& request;
    std::string clientIp;
    std::string path;                               // decoded, without query string
    std::map<std::string, std::string> params;      // path parameters ({id} segments), decoded
    std::map<std::string, std::string> query;       // query parameters, decoded (last one wins)
    boost::json::value body;                        // parsed JSON body; null when there is none
    std::filesystem::path bodyFile;                 // the body of a streamed route (Route::streamBody), else empty
    std::optional<Identity> user;                   // set when the request carries a valid token

    // A database connection for this request (taken from the pool on first use).
    store::Connection& db();

    // The signed-in user; throws 401 when there is none. Routes with a role list always have one.
    const Identity& identity() const;
    std::int64_t tenantId() const { return identity().tenantId; }
    std::int64_t userId() const { return identity().userId; }
    const std::string& role() const { return identity().role; }

    // Body fields. Missing or wrong-typed fields throw 400 with a Chinese detail naming the field.
    const boost::json::object& bodyObject() const;
    std::string requireString(std::string_view key) const;   // present, a string, not blank
    std::optional<std::string> optString(std::string_view key) const;
    std::int64_t requireInt(std::string_view key) const;      // integer or integer text
    std::optional<std::int64_t> optInt(std::string_view key) const;
    bool optBool(std::string_view key, bool fallback) const;

    // Path and query parameters.
    const std::string& pathParam(const std::string& name) const;
    std::int64_t pathInt(const std::string& name) const; // 404 when not a number
    std::optional<std::string> queryParam(const std::string& name) const;
    std::int64_t queryInt(const std::string& name, std::int64_t fallback) const;
    // `page` (from 1) and `page_size` (1..maxSize, default defaultSize) from the query string.
    Paging paging(int defaultSize = 20, int maxSize = 100) const;

    std::string header(std::string_view name) const;

private:
    store::Database::Handle m_db;
};

} // namespace qvo::http
