#pragma once
// One WebSocket connection. All of its work (reads, the write queue, close) runs on the strand of its
// socket; send() and close() from other threads are posted onto that strand.
#include "http/types.h"
#include "http/websocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace qvo::http {

class Hub;

class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(boost::asio::ip::tcp::socket&& socket, Hub& hub, WsHandlers handlers, std::string remoteIp,
              std::string logPath, bool accessLog, std::shared_ptr<void> connectionSlot = nullptr);
    ~WsSession() override;

    void run(HttpRequest request);

    std::uint64_t id() const override { return m_id; }
    void send(std::string text) override;
    void sendShared(std::shared_ptr<const std::string> text) override;
    void close(std::uint16_t code, std::string reason) override;
    const std::string& remoteIp() const override { return m_ip; }

    // A slow reader whose send queue passes this many frames or bytes is disconnected with close
    // code 1008; what was queued for it is dropped once no write is in flight.
    static constexpr std::size_t kMaxQueuedFrames = 4096;
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    // A peer that does not take the close frame (or a write in flight) within this time loses its
    // TCP connection without one.
    static constexpr std::chrono::seconds kCloseGrace{5};

private:
    void onAccept(boost::beast::error_code ec);
    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void enqueue(std::shared_ptr<const std::string> text);
    void doWrite();
    void onWrite(boost::beast::error_code ec, std::size_t bytes);
    void requestClose(std::uint16_t code, std::string reason);
    void startClose();
    void dropQueue();
    void finish();

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    Hub& m_hub;
    WsHandlers m_handlers;
    std::string m_ip;
    std::string m_logPath;
    bool m_accessLog;
    std::uint64_t m_id;
    boost::beast::flat_buffer m_buffer;
    std::deque<std::shared_ptr<const std::string>> m_queue;
    std::size_t m_queuedBytes = 0;
    boost::asio::steady_timer m_closeTimer;
    std::shared_ptr<void> m_connectionSlot; // held for the socket's life (connection cap per address)
    bool m_writing = false;
    bool m_opened = false;
    bool m_finished = false;
    bool m_closeStarted = false;
    std::optional<boost::beast::websocket::close_reason> m_closeRequest;
};

} // namespace qvo::http
