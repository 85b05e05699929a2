/*
 * Binds a listening acceptor on its own strand when constructed; run starts an accept loop in
 * which each accepted socket gets a fresh strand and an HttpSession, then the next accept is
 * issued. Running out of descriptors or kernel memory moves the loop onto a backoff timer instead,
 * and stop closes the acceptor and cancels the timer on the acceptor's strand, which ends both
 * paths.
 */
#include "http/listener.h"

#include "http/dispatcher.h"
#include "http/http_session.h"

#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <algorithm>
#include <cerrno>

namespace qvo::http {

namespace net = boost::asio;

Listener::Listener(net::io_context& ioc, const net::ip::tcp::endpoint& endpoint, Services& services)
    : m_ioc(ioc), m_acceptor(net::make_strand(ioc)), m_services(services), m_backoffTimer(m_acceptor.get_executor()) {
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(net::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(net::socket_base::max_listen_connections);
    // Read back from the socket, so binding to port 0 reports the port the system chose.
    m_port = m_acceptor.local_endpoint().port();
}

void Listener::run() { doAccept(); }

void Listener::stop() {
    // Posted to the acceptor's strand so the close cannot interleave with a running accept or
    // timer handler.
    net::post(m_acceptor.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ec;
        self->m_acceptor.close(ec);
        self->m_backoffTimer.cancel();
    });
}

void Listener::doAccept() {
    m_acceptor.async_accept(net::make_strand(m_ioc), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  net::ip::tcp::socket socket) {
        // After stop, a late completion ends the loop instead of accepting again.
        if (ec == net::error::operation_aborted || !self->m_acceptor.is_open())
            return;
        if (!ec) {
            if (self->m_backoff.count() > 0)
                logLine("accepting connections again");
            self->m_backoff = std::chrono::milliseconds(0);
            // A failure to set no_delay only lands in ec, which is not read again; the session
            // starts regardless.
            socket.set_option(net::ip::tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), self->m_services)->run();
        } else if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
                   ec == net::error::no_memory || ec.value() == ENFILE) {
            // Returns without issuing another accept; the timer's handler resumes the loop.
            return self->backOff(ec);
        } else {
            logLine(std::string("accept failed: ") + ec.message());
        }
        self->doAccept();
    });
}

void Listener::backOff(const boost::system::error_code& ec) {
    if (m_backoff.count() == 0)
        logLine(std::string("accept failed, pausing new connections: ") + ec.message());
    // From zero the wait becomes 10 ms (0 doubled, raised to the floor), then 20, 40, up to 640,
    // then 1000 ms for every later failure until an accept succeeds.
    m_backoff = std::clamp(m_backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    m_backoffTimer.expires_after(m_backoff);
    m_backoffTimer.async_wait([self = shared_from_this()](boost::system::error_code waitEc) {
        if (!waitEc && self->m_acceptor.is_open())
            self->doAccept();
    });
}

} // namespace qvo::http
