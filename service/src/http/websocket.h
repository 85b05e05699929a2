#pragma once
// WebSocket endpoints. A domain registers a path pattern and an accept function; the accept function
// runs at the handshake (it may refuse by throwing HttpError, e.g. 401 for a bad token) and returns
// the handlers for that one connection. Per-connection state lives in what those handlers capture.
#include "http/request_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qvo::http {

// One open socket, as domains see it. send() and close() may be called from any thread: they are
// queued onto the connection's own strand. Frames are written in the order send() was called.
class WsConnection {
public:
    virtual ~WsConnection() = default;
    virtual std::uint64_t id() const = 0;
    virtual void send(std::string text) = 0;
    // The same frame for many sockets (a topic's fan-out) without a copy per socket.
    virtual void sendShared(std::shared_ptr<const std::string> text) = 0;
    virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
    virtual const std::string& remoteIp() const = 0;
};

using WsPtr = std::shared_ptr<WsConnection>;

struct WsHandlers {
    std::function<void(const WsPtr&)> onOpen;                    // after the handshake succeeded
    std::function<void(const WsPtr&, std::string_view)> onText;  // each text frame, in order
    std::function<void(const WsPtr&)> onClose;                   // once, when the socket is gone
};

struct WsEndpoint {
    std::string pattern; // e.g. "/api/ws/chat/{id}"
    // Runs on the handshake request: ctx.params, ctx.query, ctx.user (from an Authorization header),
    // ctx.db(). Throw HttpError to refuse; the client then gets that status and detail.
    std::function<WsHandlers(RequestContext&)> accept;
    std::string help;
};

} // namespace qvo::http
