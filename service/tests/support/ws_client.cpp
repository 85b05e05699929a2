/*
 * Wraps a Beast WebSocket stream on a private io_context. The constructor connects and handshakes
 * synchronously, send writes synchronously, and receive runs at most one async_read for up to the
 * time-out. A read still pending after a time-out stays pending and is completed by the next
 * receive call, which starts no second read. m_reading, m_done and m_closed carry this state
 * between calls, and close and the destructor check them before touching the socket.
 */
#include "support/ws_client.h"

#include <boost/beast/http.hpp>

namespace qvo::test {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;

WsClient::WsClient(std::uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers,
                   const WsClientOptions& options)
    : m_ws(m_ioc) {
    // The socket is opened by hand so that the receive buffer size and the source address can be
    // set before connecting; the bind must come before connect.
    auto& socket = beast::get_lowest_layer(m_ws).socket();
    socket.open(net::ip::tcp::v4());
    if (options.receiveBuffer > 0)
        socket.set_option(net::socket_base::receive_buffer_size(options.receiveBuffer));
    if (!options.sourceIp.empty())
        socket.bind(net::ip::tcp::endpoint(net::ip::make_address(options.sourceIp), 0));
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // The decorator copies the caller's headers, such as an Authorization header, into the upgrade
    // request.
    m_ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers)
            req.set(name, value);
    }));
    websocket::response_type response;
    beast::error_code ec;
    m_ws.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
    m_status = response.result_int();
    // A transport error after a 101 status leaves no usable stream, so the status drops to 0 and
    // connected() is false.
    if (ec && m_status == 101)
        m_status = 0;
    if (m_status != 101) {
        // The handshake read the whole refusal, body included.
        auto& stream = beast::get_lowest_layer(m_ws);
        m_refusalBody = response.body();
        beast::error_code ignored;
        stream.socket().close(ignored);
    }
}

WsClient::~WsClient() {
    if (connected() && !m_closed) {
        beast::error_code ec;
        beast::get_lowest_layer(m_ws).socket().close(ec);
    }
}

void WsClient::send(const std::string& text) {
    m_ws.text(true);
    m_ws.write(net::buffer(text));
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
    if (m_closed)
        return std::nullopt;
    if (!m_reading) {
        m_reading = true;
        m_done = false;
        // The handler only records the outcome. The stream and the buffer are members, so they
        // stay alive while the read is pending as long as the client does.
        m_ws.async_read(m_buffer, [this](beast::error_code ec, std::size_t) {
            m_reading = false;
            m_done = true;
            m_readError = ec;
        });
    }
    // restart is needed because run_for leaves the io_context stopped when it runs out of time or
    // work; without it, later runs would return at once.
    m_ioc.restart();
    m_ioc.run_for(timeout);
    if (!m_done)
        return std::nullopt;
    m_done = false;
    if (m_readError) {
        m_closed = true;
        // reason() holds the code from the server's close frame, if one arrived before the read
        // failed.
        m_closeCode = m_ws.reason().code;
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(m_buffer.data());
    // The buffer is emptied so that the next frame starts from nothing.
    m_buffer.consume(m_buffer.size());
    return text;
}

void WsClient::close() {
    if (!connected() || m_closed)
        return;
    beast::error_code ec;
    // Sends a normal close frame and waits for the server's reply; errors are ignored and the
    // client counts as closed either way.
    m_ws.close(websocket::close_code::normal, ec);
    m_closed = true;
}

} // namespace qvo::test
