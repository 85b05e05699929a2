/*
 * Drives one WebSocket connection through Beast. run accepts the handshake, and onAccept registers
 * the session with the hub and calls onOpen. A read loop then hands each text frame to onText
 * until a read fails. Outgoing text is posted onto the socket's executor, queued as shared strings
 * and written one frame at a time. A close request waits for the write in flight, then sends the
 * close frame, with a timer cutting the TCP link after the grace period. finish runs when reading
 * ends, detaching from the hub and calling onClose only after a successful handshake. Each async
 * step captures shared_from_this, which keeps the session alive.
 */
#include "http/ws_session.h"

#include "http/dispatcher.h"
#include "http/hub.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace qvo::http {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
// Starts at 1, so no session gets id 0; being atomic, concurrent constructions still get distinct
// ids.
std::atomic<std::uint64_t> g_nextId{1};
}

WsSession::WsSession(boost::asio::ip::tcp::socket&& socket, Hub& hub, WsHandlers handlers, std::string remoteIp,
                     std::string logPath, bool accessLog, std::shared_ptr<void> connectionSlot)
    : m_ws(std::move(socket)), m_hub(hub), m_handlers(std::move(handlers)), m_ip(std::move(remoteIp)),
      m_logPath(std::move(logPath)), m_accessLog(accessLog), m_id(g_nextId++), m_closeTimer(m_ws.get_executor()),
      m_connectionSlot(std::move(connectionSlot)) {}

WsSession::~WsSession() = default;

void WsSession::run(HttpRequest request) {
    // The HTTP stream deadline is removed; the websocket's suggested server timeouts take over
    // from here.
    beast::get_lowest_layer(m_ws).expires_never();
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A message over 1 MiB fails the read, which ends the session through finish.
    m_ws.read_message_max(1024 * 1024);
    // The request is kept in a shared_ptr captured by the handler, so it outlives this call while
    // async_accept still uses it.
    auto req = std::make_shared<HttpRequest>(std::move(request));
    m_ws.async_accept(*req, [self = shared_from_this(), req](beast::error_code ec) { self->onAccept(ec); });
}

void WsSession::onAccept(beast::error_code ec) {
    if (m_accessLog)
        logLine("WS " + m_logPath + (ec ? " handshake failed" : " 101"));
    if (ec)
        return;
    // Frames posted before this point were dropped by enqueue, because m_opened was still false.
    m_opened = true;
    auto self = shared_from_this();
    m_hub.attach(self);
    try {
        if (m_handlers.onOpen)
            m_handlers.onOpen(self);
    } catch (const std::exception& e) {
        logLine(std::string("error: socket open ") + m_logPath + ": " + e.what());
        // A throwing onOpen still falls through to doRead; the read loop then sees the close end,
        // and finish calls onClose.
        requestClose(1011, {});
    }
    doRead();
}

void WsSession::doRead() {
    m_ws.async_read(m_buffer, beast::bind_front_handler(&WsSession::onRead, shared_from_this()));
}

void WsSession::onRead(beast::error_code ec, std::size_t) {
    if (ec) {
        finish();
        return;
    }
    // Once a close is requested (e.g. a slow reader being dropped) its frames are no longer handled.
    if (m_ws.got_text() && m_handlers.onText && !m_closeRequest) {
        // The text is copied out before consume, so the string_view given to the handler points at
        // this local copy for the whole call.
        std::string text = beast::buffers_to_string(m_buffer.data());
        try {
            m_handlers.onText(shared_from_this(), text);
        } catch (const std::exception& e) {
            logLine(std::string("error: socket frame ") + m_logPath + ": " + e.what());
        }
    }
    // Binary frames, and frames arriving after a close request, are read and discarded so the loop
    // continues until the peer's close ends the read.
    m_buffer.consume(m_buffer.size());
    doRead();
}

// A single-socket send is a shared frame with one owner.
void WsSession::send(std::string text) { sendShared(std::make_shared<const std::string>(std::move(text))); }

void WsSession::sendShared(std::shared_ptr<const std::string> text) {
    // Posted rather than run inline, so queue state is only touched on the socket's executor; the
    // captured self keeps the session alive until then.
    boost::asio::post(m_ws.get_executor(),
                      [self = shared_from_this(), text = std::move(text)]() mutable { self->enqueue(std::move(text)); });
}

void WsSession::close(std::uint16_t code, std::string reason) {
    boost::asio::post(m_ws.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
        self->requestClose(code, std::move(reason));
    });
}

// Runs on the strand. The close frame goes out after the write in flight (if any) completes; frames
// still queued are dropped. A peer that takes neither within the grace time loses its connection.
void WsSession::requestClose(std::uint16_t code, std::string reason) {
    if (m_closeRequest || m_finished)
        return;
    // The optional doubles as the closing flag: enqueue and onRead check it, and a second request
    // returns at once.
    m_closeRequest = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    m_closeTimer.expires_after(kCloseGrace);
    m_closeTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->m_finished)
            return;
        beast::get_lowest_layer(self->m_ws).close(); // pending reads and writes complete with an error
    });
    // With a write in flight, onWrite calls startClose once that frame completes.
    if (!m_writing)
        startClose();
}

void WsSession::enqueue(std::shared_ptr<const std::string> text) {
    if (!m_opened || m_finished || m_closeRequest)
        return;
    // 4096 queued frames, or 15 MiB queued plus an incoming 2 MiB frame, trips the limit. The
    // frame that trips it is not queued.
    if (m_queue.size() >= kMaxQueuedFrames || m_queuedBytes + text->size() > kMaxQueuedBytes) {
        // Never touch the queue here: its front may be the buffer of the write in flight.
        requestClose(static_cast<std::uint16_t>(websocket::close_code::policy_error), "too slow");
        return;
    }
    m_queuedBytes += text->size();
    m_queue.push_back(std::move(text));
    if (!m_writing)
        doWrite();
}

void WsSession::doWrite() {
    m_writing = true;
    m_ws.text(true);
    // The buffer points into the front string, which stays queued until onWrite pops it; this is
    // why dropQueue does nothing while m_writing is set.
    m_ws.async_write(boost::asio::buffer(*m_queue.front()),
                     beast::bind_front_handler(&WsSession::onWrite, shared_from_this()));
}

void WsSession::onWrite(beast::error_code ec, std::size_t) {
    m_writing = false;
    // m_writing is cleared first so that dropQueue can actually clear the queue.
    if (ec || m_finished) {
        dropQueue();
        return; // the read side sees the failure and finishes
    }
    // The byte count falls by the frame just written: 16 KiB queued minus a 4 KiB frame leaves 12
    // KiB.
    m_queuedBytes -= m_queue.front()->size();
    m_queue.pop_front();
    // Frames still queued behind a close request are never written; startClose drops them.
    if (m_closeRequest)
        startClose();
    else if (!m_queue.empty())
        doWrite();
}

void WsSession::startClose() {
    if (m_closeStarted || m_finished)
        return;
    m_closeStarted = true;
    dropQueue();
    // Errors from the close handshake are ignored; the pending read ends once the close completes,
    // and finish runs from there.
    m_ws.async_close(*m_closeRequest, [self = shared_from_this()](beast::error_code) {});
}

// Only while no write is in flight: the write holds a pointer into the queue's front.
void WsSession::dropQueue() {
    if (m_writing)
        return;
    m_queue.clear();
    m_queuedBytes = 0;
}

void WsSession::finish() {
    if (m_finished)
        return;
    // Set first so that onClose runs at most once, even if finish is reached again.
    m_finished = true;
    dropQueue();
    m_closeTimer.cancel();
    // A session whose handshake failed was never attached to the hub, so there is nothing to
    // detach or report.
    if (!m_opened)
        return;
    m_hub.detach(m_id);
    try {
        if (m_handlers.onClose)
            m_handlers.onClose(shared_from_this());
    } catch (const std::exception& e) {
        logLine(std::string("error: socket close ") + m_logPath + ": " + e.what());
    }
}

} // namespace qvo::http
