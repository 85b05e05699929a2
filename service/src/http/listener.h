#pragma once
// Accepts TCP connections and starts an HttpSession (on its own strand) for each.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace qvo {
struct Services;
}

namespace qvo::http {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Binds immediately; throws boost::system::system_error when the address is taken.
    Listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, Services& services);
    void run();
    void stop();
    unsigned short port() const { return m_port; }

private:
    void doAccept();
    // Out of file descriptors (or kernel memory): waits before the next accept, doubling the wait up
    // to a second, and logs once per episode instead of once per failed accept.
    void backOff(const boost::system::error_code& ec);

    boost::asio::io_context& m_ioc;
    boost::asio::ip::tcp::acceptor m_acceptor;
    Services& m_services;
    unsigned short m_port = 0;
    boost::asio::steady_timer m_backoffTimer;
    std::chrono::milliseconds m_backoff{0};
};

} // namespace qvo::http
