#pragma once
// The one HTTP(S) client for calls to addresses a tenant typed (model, storage, vector, flows, webhooks,
// channel and shop endpoints). Every call goes through the guard: http(s) only, the host is resolved once
// and the connection goes to the address that was checked, refused ranges are refused again after each
// redirect, and the whole exchange is capped in time and answer size. TLS verifies the certificate and
// the host name.
//
// send() blocks the calling thread (on an io_context of its own): call it from a worker thread, never from
// a socket's IO thread.
#include "outbound/policy.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace qvo::outbound {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout; // shorter than the policy's, never longer
    std::optional<std::size_t> maxResponseBytes;      // smaller than the policy's, never larger
    bool followRedirects = true;                      // GET/HEAD only; others answer the 3xx as is
};

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string finalUrl;
    // First header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

class Error : public std::runtime_error {
public:
    enum class Kind { BadUrl, Refused, Resolve, Connect, Tls, Timeout, TooLarge, Protocol };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class HttpClient {
public:
    // Throws std::runtime_error when the policy's extra certificate file cannot be read.
    explicit HttpClient(Policy policy);
    // Throws Error. A non-2xx status is an answer, not an error.
    Response send(const Request& request) const;
    const Policy& policy() const { return m_policy; }

private:
    Policy m_policy;
    std::shared_ptr<boost::asio::ssl::context> m_tls; // shared by concurrent sends; read-only after setup
};

} // namespace qvo::outbound
