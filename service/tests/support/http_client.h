#pragma once
// A tiny synchronous HTTP client for tests (one connection per request).
#include <boost/beast/http/verb.hpp>
#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace qvo::test {

struct HttpResult {
    unsigned status = 0;
    std::string body;
    boost::json::value json;                   // the parsed body, or null when it is not JSON
    std::map<std::string, std::string> headers; // names in lower case
    std::string header(const std::string& lowerName) const;
    // json["detail"] as text, or "" when absent.
    std::string detail() const;
};

class HttpClient {
public:
    // sourceIp: the loopback address to connect from (e.g. "127.0.0.9" to act as another client).
    explicit HttpClient(std::uint16_t port, std::string sourceIp = {}) : m_port(port), m_sourceIp(std::move(sourceIp)) {}

    HttpResult request(boost::beast::http::verb method, const std::string& target, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}) const;

    // JSON calls; a non-empty token is sent as "Authorization: Bearer …".
    HttpResult get(const std::string& target, const std::string& token = {}) const;
    HttpResult post(const std::string& target, const boost::json::value& body, const std::string& token = {}) const;
    HttpResult put(const std::string& target, const boost::json::value& body, const std::string& token = {}) const;
    HttpResult del(const std::string& target, const std::string& token = {}) const;

private:
    std::uint16_t m_port;
    std::string m_sourceIp;
};

} // namespace qvo::test
