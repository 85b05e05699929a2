#pragma once
// What a handler answers. JSON by default; a file on disk when `file` is set (static files, uploads).
#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvo::http {

struct Response {
    unsigned status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::filesystem::path> file;

    Response& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

Response json(const boost::json::value& value, unsigned status = 200);
// {"items": [...]} — the usual form of a list.
Response items(boost::json::array list);
// {"items": [...], "total": n} — a paged list.
Response pagedItems(boost::json::array list, std::int64_t total);
// {"ok": true}
Response ok();
// {"detail": "..."} with the given status.
Response errorResponse(unsigned status, std::string_view detail);
// A raw body (exports): when downloadName is not empty, the client is told to save it under that name.
Response raw(std::string body, std::string contentType, std::string_view downloadName = {});

} // namespace qvo::http
