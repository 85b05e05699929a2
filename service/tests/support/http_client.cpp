#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

namespace qvo::test {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

// Lookup is exact, so the caller must pass the name already lower-cased, as request stores it. A
// missing header gives an empty string, the same as a header whose value is empty.
std::string HttpResult::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpResult::detail() const {
    if (!json.is_object())
        return {};
    // Only a string value counts; a number or object under "detail" gives an empty string, just
    // like a missing key.
    auto it = json.get_object().find("detail");
    if (it == json.get_object().end() || !it->value().is_string())
        return {};
    return std::string(it->value().get_string());
}

HttpResult HttpClient::request(bhttp::verb method, const std::string& target, const std::string& body,
                               const std::map<std::string, std::string>& headers) const {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    // Binding to the source address with port 0 before connecting lets the kernel pick a free
    // local port while the server sees that loopback address as the peer, e.g. 127.0.0.9.
    if (!m_sourceIp.empty()) {
        stream.socket().open(net::ip::tcp::v4());
        stream.socket().bind(net::ip::tcp::endpoint(net::ip::make_address(m_sourceIp), 0));
    }
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), m_port));

    // 11 is Beast's encoding of HTTP/1.1.
    bhttp::request<bhttp::string_body> req(method, target, 11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(m_port));
    for (const auto& [name, value] : headers)
        req.set(name, value);
    // POST and PUT always get a Content-Length, even one of zero, while a GET or DELETE without a
    // body sends none; prepare_payload sets the length from the body.
    if (!body.empty() || method == bhttp::verb::post || method == bhttp::verb::put) {
        req.body() = body;
        req.prepare_payload();
    }
    bhttp::write(stream, req);

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // The body limit is raised to 512 MiB so that large answers in tests are read whole instead of
    // stopping with a body-limit error.
    parser.body_limit(512 * 1024 * 1024);
    // A HEAD answer carries headers but no body, so the parser is told to skip the body rather
    // than wait for bytes that never arrive.
    parser.skip(method == bhttp::verb::head);
    bhttp::read(stream, buffer, parser);
    auto res = parser.release();

    HttpResult result;
    result.status = res.result_int();
    result.body = res.body();
    // Repeated fields are joined with ", " under one lower-cased key; e.g. "a: 1" followed by "A:
    // 2" becomes headers["a"] == "1, 2".
    for (const auto& field : res) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto& slot = result.headers[name];
        slot += (slot.empty() ? "" : ", ") + std::string(field.value());
    }
    // ec stays clear for an empty body, so json keeps its default null value; a failed parse also
    // resets json to null.
    boost::system::error_code ec;
    if (!result.body.empty())
        result.json = boost::json::parse(result.body, ec);
    if (ec)
        result.json = nullptr;
    beast::error_code ignored;
    // Shutdown errors are ignored because the answer has already been read in full.
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return result;
}

namespace {
// Every JSON helper sends Content-Type application/json, even a GET or DELETE without a body; an
// empty token adds no Authorization header.
std::map<std::string, std::string> jsonHeaders(const std::string& token) {
    std::map<std::string, std::string> h{{"Content-Type", "application/json"}};
    if (!token.empty())
        h["Authorization"] = "Bearer " + token;
    return h;
}
} // namespace

HttpResult HttpClient::get(const std::string& target, const std::string& token) const {
    return request(bhttp::verb::get, target, {}, jsonHeaders(token));
}

HttpResult HttpClient::post(const std::string& target, const boost::json::value& body, const std::string& token) const {
    return request(bhttp::verb::post, target, boost::json::serialize(body), jsonHeaders(token));
}

HttpResult HttpClient::put(const std::string& target, const boost::json::value& body, const std::string& token) const {
    return request(bhttp::verb::put, target, boost::json::serialize(body), jsonHeaders(token));
}

HttpResult HttpClient::del(const std::string& target, const std::string& token) const {
    return request(bhttp::verb::delete_, target, {}, jsonHeaders(token));
}

} // namespace qvo::test
