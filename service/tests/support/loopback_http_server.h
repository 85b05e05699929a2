#pragma once
// A small HTTP server for tests of outbound calls: listens on a loopback address and a free port,
// counts the connections it accepts, and answers each request with a handler the test gives. Each
// connection runs on a thread of its own, so a slow answer holds only its own caller.
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvo::test {

using HttpRequestIn = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponseOut = boost::beast::http::response<boost::beast::http::string_body>;
using LoopbackHandler = std::function<HttpResponseOut(const HttpRequestIn&)>;

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(LoopbackHandler handler, const std::string& address = "127.0.0.1");
    ~LoopbackHttpServer();

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const; // http://ADDRESS:PORT
    int connections() const { return m_connections.load(); }
    // Bodies of every request received, in order.
    std::vector<std::string> requestBodies() const;

    static HttpResponseOut text(unsigned status, std::string body, std::string contentType = "application/json");

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::string m_address;
    std::uint16_t m_port = 0;
    std::atomic<int>& m_connections;
    std::thread m_acceptThread;
};

} // namespace qvo::test
