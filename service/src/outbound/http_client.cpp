/*
 * Sends one tenant-typed HTTP(S) request, following redirects, with every connection target
 * checked by the address guard first. send() fixes one deadline and a size cap for the whole call,
 * then loops over hops. Each hop runs sendOnce on a fresh io_context: resolve and check, connect
 * to exactly those checked endpoints, optionally run the TLS handshake, then exchange writes the
 * request and reads a size-limited answer. Each asynchronous step sets a local done flag that
 * runUntil waits for. Beast error codes are turned into typed Error kinds by fail.
 */
#include "outbound/http_client.h"

#include "outbound/address_guard.h"
#include "outbound/url.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <memory>

namespace qvo::outbound {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// Case-insensitive ASCII comparison for header names; each char is cast to unsigned char before
// tolower so bytes above 127 do not give undefined behaviour.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Only these five statuses are followed; 300 and 304 are returned to the caller as answers.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A deadline hit and an operation cancelled by the expiry both become Timeout, and parser limit
// errors become TooLarge, whatever kind the caller passed; every other error keeps the caller's
// kind and message.
[[noreturn]] void fail(Error::Kind kind, const std::string& what, const beast::error_code& ec) {
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
        throw Error(Error::Kind::Timeout, what + ": timed out");
    if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
        throw Error(Error::Kind::TooLarge, what + ": the answer is larger than allowed");
    throw Error(kind, what + ": " + ec.message());
}

// Runs the context until `done` or the deadline; a late operation counts as a time-out.
void runUntil(asio::io_context& io, Clock::time_point deadline, const bool& done) {
    // run_one_until returns after one handler or at the deadline. When the context runs out of
    // work it stops, and a stopped context returns at once from every later run call, so it is
    // restarted to let the loop keep waiting.
    while (!done && Clock::now() < deadline) {
        io.run_one_until(deadline);
        if (io.stopped())
            io.restart();
    }
    if (!done)
        throw Error(Error::Kind::Timeout, "timed out");
}

// Resolves the host once and checks every address it names; the connection may only go to these.
std::vector<tcp::endpoint> checkedEndpoints(asio::io_context& io, const Url& url, const Policy& policy,
                                            Clock::time_point deadline) {
    std::vector<tcp::endpoint> endpoints;
    // A literal address skips DNS and becomes the single endpoint with the URL's port.
    if (auto literal = parseHostAddress(url.host)) {
        endpoints.emplace_back(*literal, url.port);
    } else {
        tcp::resolver resolver(io);
        bool done = false;
        beast::error_code error;
        // The handler writes into locals captured by reference; runUntil keeps this frame alive
        // until it has run or the resolve is cancelled.
        resolver.async_resolve(url.host, std::to_string(url.port),
                               [&](const beast::error_code& ec, tcp::resolver::results_type results) {
                                   error = ec;
                                   for (const auto& entry : results)
                                       endpoints.push_back(entry.endpoint());
                                   done = true;
                               });
        try {
            runUntil(io, deadline, done);
        } catch (const Error&) {
            // The time-out from runUntil is rethrown with the host name, after cancelling the
            // pending lookup.
            resolver.cancel();
            throw Error(Error::Kind::Timeout, "resolving " + url.host + ": timed out");
        }
        if (error)
            fail(Error::Kind::Resolve, "resolving " + url.host, error);
        if (endpoints.empty())
            throw Error(Error::Kind::Resolve, "resolving " + url.host + ": no address");
    }
    // One refused address refuses the whole host, even if other addresses are public. The
    // connection later uses this same list, so a second lookup cannot swap in an unchecked
    // address.
    for (const auto& endpoint : endpoints)
        if (auto refusal = checkAddress(url.host, endpoint.address(), policy))
            throw Error(Error::Kind::Refused, "refused: " + *refusal);
    return endpoints;
}

// The caller's Host, Content-Length and Transfer-Encoding are dropped. Host always comes from the
// URL, and framing comes only from prepare_payload. For example, a POST with an empty body still
// gets "Content-Length: 0".
bhttp::request<bhttp::string_body> buildRequest(const Request& request, const Url& url, const std::string& method) {
    bhttp::request<bhttp::string_body> out;
    out.method_string(method);
    out.target(url.target);
    out.version(11);
    out.set(bhttp::field::host, url.hostHeader());
    out.set(bhttp::field::user_agent, "quelvo-service");
    out.set(bhttp::field::connection, "close");
    for (const auto& [name, value] : request.headers) {
        if (iequals(name, "host") || iequals(name, "content-length") || iequals(name, "transfer-encoding"))
            continue;
        out.set(name, value);
    }
    out.body() = request.body;
    if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
        out.prepare_payload();
    return out;
}

// Works over a plain tcp_stream or an ssl_stream. tcpLayer is the lowest layer, which carries the
// expiry.
template <typename Stream>
Response exchange(asio::io_context& io, Stream& stream, beast::tcp_stream& tcpLayer,
                  bhttp::request<bhttp::string_body>& message, std::size_t maxBytes, Clock::time_point deadline) {
    bool done = false;
    beast::error_code error;
    tcpLayer.expires_at(deadline);
    bhttp::async_write(stream, message, [&](const beast::error_code& ec, std::size_t) {
        error = ec;
        done = true;
    });
    // The runUntil limit is 50 ms past the stream's own expiry, so that expiry can end the
    // operation with its own timeout error first, and fail reports it with this step's context.
    runUntil(io, deadline + std::chrono::milliseconds(50), done);
    if (error)
        fail(Error::Kind::Protocol, "sending the request", error);

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(maxBytes);
    // The header limit is the smaller of the answer cap and 64 KiB. With the default 8 MiB cap it
    // is 65536.
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(maxBytes, 64 * 1024)));
    if (message.method() == bhttp::verb::head)
        parser.skip(true); // the answer to HEAD has no body, whatever its length says
    done = false;
    bhttp::async_read(stream, buffer, parser, [&](const beast::error_code& ec, std::size_t) {
        error = ec;
        done = true;
    });
    runUntil(io, deadline + std::chrono::milliseconds(50), done);
    if (error)
        fail(Error::Kind::Protocol, "reading the answer", error);

    // Headers keep their order and duplicates, as received.
    auto& answer = parser.get();
    Response response;
    response.status = static_cast<int>(answer.result_int());
    for (const auto& field : answer)
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.body = std::move(answer.body());
    return response;
}

Response sendOnce(const Request& request, const Url& url, const std::string& method, const Policy& policy,
                  asio::ssl::context& tls, std::size_t maxBytes, Clock::time_point deadline) {
    // A private io_context per hop, so concurrent sends share only the read-only TLS context.
    asio::io_context io;
    auto endpoints = checkedEndpoints(io, url, policy, deadline);

    beast::tcp_stream tcpStream(io);
    tcpStream.expires_at(deadline);
    bool done = false;
    beast::error_code error;
    // async_connect tries the checked endpoints in order and stops at the first that connects.
    tcpStream.async_connect(endpoints, [&](const beast::error_code& ec, const tcp::endpoint&) {
        error = ec;
        done = true;
    });
    runUntil(io, deadline + std::chrono::milliseconds(50), done);
    if (error)
        fail(Error::Kind::Connect, "connecting to " + url.hostHeader(), error);

    auto message = buildRequest(request, url, method);
    if (!url.tls())
        return exchange(io, tcpStream, tcpStream, message, maxBytes, deadline);

    beast::ssl_stream<beast::tcp_stream> tlsStream(std::move(tcpStream), tls);
    // SNI carries host names only; a literal address is sent without a server name. The
    // certificate is still checked against url.host in both cases.
    bool literal = parseHostAddress(url.host).has_value();
    if (!literal && !SSL_set_tlsext_host_name(tlsStream.native_handle(), url.host.c_str()))
        throw Error(Error::Kind::Tls, "cannot set the TLS server name");
    tlsStream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    done = false;
    // The expiry is set again on the layer now owned by the TLS stream, since tcpStream was moved
    // into it.
    beast::get_lowest_layer(tlsStream).expires_at(deadline);
    tlsStream.async_handshake(asio::ssl::stream_base::client, [&](const beast::error_code& ec) {
        error = ec;
        done = true;
    });
    runUntil(io, deadline + std::chrono::milliseconds(50), done);
    if (error)
        fail(Error::Kind::Tls, "TLS with " + url.hostHeader(), error);
    return exchange(io, tlsStream, beast::get_lowest_layer(tlsStream), message, maxBytes, deadline);
}

// Trusts the system store plus the optional extra PEM file, and verifies peers. With SSLv2, SSLv3,
// TLS 1.0 and TLS 1.1 disabled, the oldest version left is TLS 1.2. load_verify_file throws when
// the file cannot be read, which is the constructor's documented failure.
std::shared_ptr<asio::ssl::context> makeTlsContext(const Policy& policy) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    if (!policy.caFile.empty())
        context->load_verify_file(policy.caFile);
    context->set_verify_mode(asio::ssl::verify_peer);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    return context;
}
} // namespace

// Returns the first match only; a missing header and an empty value both give "".
std::string Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return {};
}

HttpClient::HttpClient(Policy policy) : m_policy(std::move(policy)), m_tls(makeTlsContext(m_policy)) {}

Response HttpClient::send(const Request& request) const {
    // A request can only shorten the limits. For example, a request asking for 60 s under a 15 s
    // policy gets 15 s. The one deadline covers all hops together.
    auto timeout = std::min(request.timeout.value_or(m_policy.timeout), m_policy.timeout);
    auto maxBytes = std::min(request.maxResponseBytes.value_or(m_policy.maxResponseBytes), m_policy.maxResponseBytes);
    auto deadline = Clock::now() + timeout;
    auto url = parseUrl(request.url);
    if (!url)
        throw Error(Error::Kind::BadUrl, "not an http or https address: " + request.url);

    std::string method = request.method;
    // Each hop goes through sendOnce and so through checkedEndpoints again; a redirect to a
    // refused address is refused at that hop.
    for (int hop = 0;; ++hop) {
        auto response = sendOnce(request, *url, method, m_policy, *m_tls, maxBytes, deadline);
        response.finalUrl = url->origin() + url->target;
        // The method is kept across redirects, and redirects are only followed for GET and HEAD.
        // Any other method gets the 3xx back as its answer.
        bool follow = request.followRedirects && (method == "GET" || method == "HEAD") && isRedirect(response.status);
        if (!follow)
            return response;
        // With maxRedirects 3, hops 0 to 2 follow their redirects. A fourth redirect, seen at hop
        // 3, throws, so at most four requests are made.
        if (hop >= m_policy.maxRedirects)
            throw Error(Error::Kind::Protocol, "too many redirects");
        auto next = resolveLocation(*url, response.header("Location"));
        if (!next)
            throw Error(Error::Kind::BadUrl, "a redirect to an address that is not http or https");
        url = std::move(next);
    }
}

} // namespace qvo::outbound
