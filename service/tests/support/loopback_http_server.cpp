/*
 * Runs a blocking accept loop on its own thread and starts one worker thread per accepted
 * connection. Each worker reads one request, records its body, calls the test's handler and writes
 * the answer with the connection closed. All shared data lives in State behind a shared_ptr that
 * every thread captures, so the destructor can stop, wake and join the threads while the state is
 * still alive. One mutex guards both the recorded bodies and the worker list.
 */
#include "support/loopback_http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

namespace qvo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

struct LoopbackHttpServer::State {
    LoopbackHandler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Incremented as soon as a connection is accepted, before its request is read, so a connection
    // that sends nothing still counts. The destructor's wake-up connection is not counted, because
    // the loop sees stopping and exits first.
    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<std::thread> workers;
};

// m_connections is bound to the counter inside State, which m_state keeps alive; m_state is
// declared first, so it is built before this reference is taken.
LoopbackHttpServer::LoopbackHttpServer(LoopbackHandler handler, const std::string& address)
    : m_state(std::make_shared<State>()), m_address(address), m_connections(m_state->connections) {
    m_state->handler = std::move(handler);
    // Port 0 lets the kernel choose a free port; it is read back after listen so that port() and
    // baseUrl() report the real one.
    tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    m_state->acceptor.open(endpoint.protocol());
    m_state->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_state->acceptor.bind(endpoint);
    m_state->acceptor.listen();
    m_port = m_state->acceptor.local_endpoint().port();
    auto state = m_state;
    m_acceptThread = std::thread([state] {
        while (!state->stopping) {
            tcp::socket socket(state->io);
            beast::error_code ec;
            state->acceptor.accept(socket, ec);
            if (ec || state->stopping)
                break;
            ++state->connections;
            // The lock keeps the worker list in step with the destructor, which swaps the list out
            // under the same mutex after the accept thread has ended.
            std::lock_guard lock(state->mutex);
            state->workers.emplace_back([state, socket = std::move(socket)]() mutable {
                beast::flat_buffer buffer;
                beast::error_code error;
                HttpRequestIn request;
                // Only one request is read per connection; a read error ends the worker without
                // recording a body or calling the handler.
                bhttp::read(socket, buffer, request, error);
                if (error)
                    return;
                {
                    std::lock_guard lock(state->mutex);
                    state->bodies.push_back(request.body());
                }
                auto response = state->handler(request);
                // keep_alive(false) tells the client that the connection closes after this answer,
                // which matches the shutdown below; prepare_payload sets Content-Length from the
                // handler's body.
                response.keep_alive(false);
                response.prepare_payload();
                bhttp::write(socket, response, error);
                socket.shutdown(tcp::socket::shutdown_both, error);
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_state->stopping = true;
    beast::error_code ec;
    // Wake the blocking accept with a connection of our own.
    tcp::socket poke(m_state->io);
    poke.connect(tcp::endpoint(asio::ip::make_address(m_address), m_port), ec);
    m_acceptThread.join();
    // Workers are joined outside the lock because a worker that is still running takes the same
    // mutex to record its body.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_state->mutex);
        workers.swap(m_state->workers);
    }
    for (auto& worker : workers)
        worker.join();
}

std::string LoopbackHttpServer::baseUrl() const {
    return "http://" + m_address + ":" + std::to_string(m_port);
}

// Returns a copy taken under the lock, so the caller can iterate while workers keep appending;
// each body is appended when its worker finishes reading.
std::vector<std::string> LoopbackHttpServer::requestBodies() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->bodies;
}

// No Content-Length is set here; the worker's prepare_payload adds it before the answer is sent.
HttpResponseOut LoopbackHttpServer::text(unsigned status, std::string body, std::string contentType) {
    HttpResponseOut response{static_cast<bhttp::status>(status), 11};
    response.set(bhttp::field::content_type, contentType);
    response.body() = std::move(body);
    return response;
}

} // namespace qvo::test
