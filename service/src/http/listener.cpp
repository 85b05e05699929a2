#include "http/listener.h"

#include "http/dispatcher.h"
#include "http/http_session.h"

#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

namespace qvo::http {

namespace net = boost::asio;

Listener::Listener(net::io_context& ioc, const net::ip::tcp::endpoint& endpoint, Services& services)
    : m_ioc(ioc), m_acceptor(net::make_strand(ioc)), m_services(services) {
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(net::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(net::socket_base::max_listen_connections);
    m_port = m_acceptor.local_endpoint().port();
}

void Listener::run() { doAccept(); }

void Listener::stop() {
    net::post(m_acceptor.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ec;
        self->m_acceptor.close(ec);
    });
}

void Listener::doAccept() {
    m_acceptor.async_accept(net::make_strand(m_ioc), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  net::ip::tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->m_acceptor.is_open())
            return;
        if (!ec) {
            socket.set_option(net::ip::tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), self->m_services)->run();
        } else {
            logLine(std::string("accept failed: ") + ec.message());
        }
        self->doAccept();
    });
}

} // namespace qvo::http
