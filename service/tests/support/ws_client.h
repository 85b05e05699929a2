#pragma once
// A WebSocket client for tests: connect (seeing the handshake status), send text, receive with a
// time-out, and observe the close code the server sent.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qvo::test {

struct WsClientOptions {
    // Source address of the connection (e.g. "127.0.0.7" to act as another client); empty: any.
    std::string sourceIp;
    // A small kernel receive buffer makes a client that stops reading back up the server quickly.
    int receiveBuffer = 0;
};

class WsClient {
public:
    // Connects to ws://127.0.0.1:port{target}. status() is 101 when the upgrade was accepted,
    // else the HTTP status of the refusal (and refusalBody() its body).
    WsClient(std::uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers = {},
             const WsClientOptions& options = {});
    ~WsClient();

    bool connected() const { return m_status == 101; }
    unsigned status() const { return m_status; }
    const std::string& refusalBody() const { return m_refusalBody; }

    void send(const std::string& text);
    // The next text frame, or nullopt on time-out or when the socket closed (see closeCode()).
    std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // True once the server closed the socket; closeCode() is the code it sent.
    bool closed() const { return m_closed; }
    std::uint16_t closeCode() const { return m_closeCode; }
    void close();

private:
    boost::asio::io_context m_ioc;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
    unsigned m_status = 0;
    std::string m_refusalBody;
    bool m_reading = false;
    bool m_done = false;
    boost::beast::error_code m_readError;
    bool m_closed = false;
    std::uint16_t m_closeCode = 0;
};

} // namespace qvo::test
