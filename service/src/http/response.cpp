/*
 * Builds Response values: json serializes a value with a status, items, pagedItems, ok and
 * errorResponse wrap fixed JSON shapes around it, and raw carries a ready body with its content
 * type and an optional download name.
 */
#include "http/response.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace qvo::http {

Response json(const boost::json::value& value, unsigned status) {
    Response r;
    r.status = status;
    r.body = boost::json::serialize(value);
    return r;
}

Response items(boost::json::array list) { return json(boost::json::object{{"items", std::move(list)}}); }

Response pagedItems(boost::json::array list, std::int64_t total) {
    return json(boost::json::object{{"items", std::move(list)}, {"total", total}});
}

Response ok() { return json(boost::json::object{{"ok", true}}); }

Response errorResponse(unsigned status, std::string_view detail) {
    // Every error body has the shape {"detail": ...}.
    return json(boost::json::object{{"detail", detail}}, status);
}

Response raw(std::string body, std::string contentType, std::string_view downloadName) {
    Response r;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    if (!downloadName.empty()) {
        // RFC 6266 form so Chinese file names survive; the plain name is an ASCII fallback.
        std::string encoded = boost::urls::encode(downloadName, boost::urls::unreserved_chars);
        r.header("Content-Disposition", "attachment; filename=\"download\"; filename*=UTF-8''" + encoded);
    }
    return r;
}

} // namespace qvo::http
