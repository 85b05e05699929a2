/*
 * Drives one client connection through Beast. It reads the header under a short deadline, then
 * looks up the route's traits to choose a body limit and whether the body goes to memory or to a
 * temporary file. Once the body is read, the request is dispatched inline, passed to the fair
 * worker queue, or its socket is handed to a WebSocket session. Every asynchronous step captures
 * shared_from_this, so the session lives while an operation is pending. send builds a string, file
 * or empty message from a Response; write logs it and then reads the next request, closes, or
 * lingers to drain unread input after an early error.
 */
#include "http/http_session.h"

#include "http/dispatcher.h"
#include "http/error.h"
#include "http/ws_session.h"
#include "services.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace qvo::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {
constexpr auto kReadTimeout = std::chrono::seconds(60); // writing an answer
// Headers larger than 16 KiB end in a 431 from onHeader.
constexpr std::size_t kHeaderLimit = 16 * 1024;
}

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, Services& services)
    : m_stream(std::move(socket)), m_services(services) {
    beast::error_code ec;
    auto endpoint = m_stream.socket().remote_endpoint(ec);
    // Connections whose peer address cannot be read all share the key "unknown" for slots and rate
    // limits.
    m_ip = ec ? std::string("unknown") : endpoint.address().to_string();
    // An empty slot means the address is over its connection limit; run acts on it.
    m_slot = services.connectionSlots.take(m_ip);
}

void HttpSession::run() {
    if (!m_slot) { // this address has too many connections open: drop the new one unanswered
        beast::error_code ec;
        m_stream.socket().close(ec);
        return;
    }
    // Moves onto the stream's executor, so every handler of this session runs there.
    boost::asio::dispatch(m_stream.get_executor(), beast::bind_front_handler(&HttpSession::doRead, shared_from_this()));
}

void HttpSession::doRead() {
    // A parser handles one message, so each request on a kept-alive connection gets a new one.
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    // The real limit depends on the route and is set once the header is read; until then the parser
    // must not judge the declared length itself.
    m_parser->body_limit(boost::none);
    // The header must arrive soon after the connection (or the previous answer); see Config.
    m_stream.expires_after(std::chrono::seconds(m_services.config.headerTimeoutSeconds));
    bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                             beast::bind_front_handler(&HttpSession::onHeader, shared_from_this()));
}

void HttpSession::onHeader(beast::error_code ec, std::size_t) {
    // The client closed cleanly between requests.
    if (ec == bhttp::error::end_of_stream)
        return doClose();
    if (ec == bhttp::error::header_limit)
        return sendEarlyError(431, "请求头过大");
    if (ec == bhttp::error::body_limit)
        return sendEarlyError(413, detail_text::kTooLarge);
    if (ec) {
        // Timeouts, aborts, resets and EOF end the session silently, since the peer is gone or has
        // stopped sending.
        if (ec != beast::error::timeout && ec != boost::asio::error::operation_aborted &&
            ec != boost::asio::error::connection_reset && ec != boost::asio::error::eof)
            sendEarlyError(400, "请求格式错误");
        return;
    }
    m_started = std::chrono::steady_clock::now();
    const auto& header = m_parser->get();
    m_logMethod = std::string(header.method_string());
    std::string_view target = header.target();
    // The query string is dropped from the logged path.
    m_logPath = std::string(target.substr(0, target.find('?')));

    auto traits = routeTraitsFor(m_services, header);
    m_cpuHeavy = traits.cpuHeavy;
    // Upgrade requests never stream to a file, so they reach onBody and upgrade.
    m_streamBody = traits.streamBody && !beast::websocket::is_upgrade(header);
    auto length = m_parser->content_length();
    // A declared length over the limit is refused before any body is read. Chunked bodies have no
    // length here and are caught by the parser's body_limit while reading.
    if (length && *length > traits.bodyLimit)
        return sendEarlyError(413, detail_text::kTooLarge);
    m_parser->body_limit(traits.bodyLimit);
    m_bodyLimit = traits.bodyLimit;

    auto expect = header.find(bhttp::field::expect);
    // 100 Continue is sent only after the length check passes, so an oversized upload gets 413
    // instead of being invited. The message is held by the lambda until the write finishes. If
    // that write fails, nothing more happens.
    if (expect != header.end() && beast::iequals(expect->value(), "100-continue")) {
        auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, header.version());
        bhttp::async_write(m_stream, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
            if (!e)
                self->readBody();
        });
        return;
    }
    readBody();
}

void HttpSession::readBody() {
    if (m_streamBody) {
        if (!startFileBody())
            return sendEarlyError(500, detail_text::kInternal);
        // An empty body is already complete after the header.
        if (m_fileParser->is_done())
            return onFileBody({});
        return readFileBodyPart();
    }
    if (m_parser->is_done())
        return onBody({}, 0);
    readBodyPart();
}

namespace {
std::filesystem::path newBodyFile(const std::filesystem::path& dataDir) {
    // The process id plus a per-process counter gives distinct names even when processes share
    // dataDir.
    static std::atomic<unsigned long long> counter{0};
    const auto dir = dataDir / "tmp";
    std::error_code ec;
    // A failure here is not checked; it shows up as the open failure in startFileBody, which
    // answers 500.
    std::filesystem::create_directories(dir, ec);
    return dir / ("body-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// Removes a streamed body's file when the request is done with it.
struct BodyFileGuard {
    std::filesystem::path path;
    ~BodyFileGuard() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove(path, ec);
    }
};
} // namespace

bool HttpSession::startFileBody() {
    // Beast lets a header-only parser be converted to another body type, keeping the header and
    // the buffered state; the string-body parser is then gone.
    m_fileParser.emplace(std::move(*m_parser));
    m_parser.reset();
    m_fileParser->body_limit(m_bodyLimit);
    m_bodyFile = newBodyFile(m_services.config.dataDir);
    beast::error_code ec;
    m_fileParser->get().body().open(m_bodyFile.c_str(), beast::file_mode::write, ec);
    if (ec) {
        logLine("error: cannot open a body file: " + ec.message());
        // Cleared so that the guard in onFileBody has nothing to remove.
        m_bodyFile.clear();
        return false;
    }
    return true;
}

void HttpSession::readFileBodyPart() {
    // Each part that arrives renews the idle deadline.
    m_stream.expires_after(std::chrono::seconds(m_services.config.bodyIdleSeconds));
    bhttp::async_read_some(m_stream, m_buffer, *m_fileParser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec || self->m_fileParser->is_done())
            return self->onFileBody(ec);
        self->readFileBodyPart();
    });
}

void HttpSession::onFileBody(beast::error_code ec) {
    // The guard takes the path and the member is cleared, so the file is removed on every return
    // path below, error returns included.
    BodyFileGuard guard{m_bodyFile};
    m_bodyFile.clear();
    // Closed before dispatch, so the handler reads a complete file.
    m_fileParser->get().body().close();
    if (ec == bhttp::error::body_limit)
        return sendEarlyError(413, detail_text::kTooLarge);
    if (ec) {
        if (ec != beast::error::timeout && ec != bhttp::error::end_of_stream)
            sendEarlyError(400, "请求格式错误");
        return;
    }
    // The handler sees the header with an empty body, and the body's file.
    HttpRequest request;
    // Only the header is copied; the request's body stays empty and the handler reads bodyFile
    // instead.
    request.base() = m_fileParser->get().base();
    request.keep_alive(m_fileParser->get().keep_alive());
    m_fileParser.reset();
    Response response = dispatch(m_services, request, m_ip, guard.path);
    // Gone before the answer leaves, so nothing of the body outlives the request.
    std::error_code removed;
    // Removed before the answer is written; the guard's path is cleared so its destructor does not
    // repeat this.
    std::filesystem::remove(guard.path, removed);
    guard.path.clear();
    send(request, std::move(response));
}

// The body comes in parts; each part that arrives renews the idle deadline.
void HttpSession::readBodyPart() {
    m_stream.expires_after(std::chrono::seconds(m_services.config.bodyIdleSeconds));
    bhttp::async_read_some(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec || self->m_parser->is_done())
            return self->onBody(ec, n);
        self->readBodyPart();
    });
}

void HttpSession::onBody(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::body_limit)
        return sendEarlyError(413, detail_text::kTooLarge);
    if (ec) {
        if (ec != beast::error::timeout && ec != bhttp::error::end_of_stream)
            sendEarlyError(400, "请求格式错误");
        return;
    }
    // Takes the message out of the parser; doRead emplaces a new parser for the next request.
    HttpRequest request = m_parser->release();
    // Upgrades are checked first, so a cpuHeavy route never sends an upgrade to the workers.
    if (beast::websocket::is_upgrade(request))
        return upgrade(std::move(request));
    if (m_cpuHeavy)
        return dispatchOnWorkers(std::move(request));
    Response response = dispatch(m_services, request, m_ip);
    send(request, std::move(response));
}

void HttpSession::dispatchOnWorkers(HttpRequest request) {
    // The connection reads nothing more until this answer is written, so nothing else touches the
    // session meanwhile; the answer is written back on the connection's own executor.
    if (!m_services.workerGate.tryEnter(m_ip)) {
        auto busy = errorResponse(429, "请求过于频繁，请稍后再试");
        busy.header("Retry-After", std::to_string(WorkerGate::kRetryAfterSeconds));
        return send(request, std::move(busy));
    }
    // Shared so that the worker job and the write-back lambda use the same request.
    auto shared = std::make_shared<HttpRequest>(std::move(request));
    m_services.workers.post(m_ip, [self = shared_from_this(), shared] {
        auto response = std::make_shared<Response>(dispatch(self->m_services, *shared, self->m_ip));
        self->m_services.workerGate.leave(self->m_ip);
        // The answer goes back to the connection's executor, because the stream is used only from
        // there.
        boost::asio::post(self->m_stream.get_executor(), [self, shared, response] {
            // Time spent waiting for a worker does not count against writing the answer.
            self->m_stream.expires_after(kReadTimeout);
            self->send(*shared, std::move(*response));
        });
    });
}

void HttpSession::upgrade(HttpRequest request) {
    Response refusal;
    auto handlers = acceptSocket(m_services, request, m_ip, refusal);
    if (!handlers)
        return send(request, std::move(refusal), true);
    // The HTTP deadline is lifted before the socket leaves the stream, and m_slot moves along, so
    // the connection still counts against its address.
    m_stream.expires_never();
    auto session = std::make_shared<WsSession>(m_stream.release_socket(), m_services.hub, std::move(*handlers), m_ip,
                                               m_logPath, m_services.config.accessLog, std::move(m_slot));
    session->run(std::move(request));
}

void HttpSession::sendEarlyError(unsigned status, const char* detail) {
    // The request was not read completely: answer and close the connection.
    HttpRequest stub;
    stub.version(11);
    stub.keep_alive(false);
    // The method and Origin are taken from whichever parser still holds the header; the method
    // decides HEAD handling in send. After startFileBody the string parser is gone, hence the
    // second branch.
    if (m_parser && m_parser->is_header_done()) {
        stub.method(m_parser->get().method());
        if (auto origin = m_parser->get().find(bhttp::field::origin); origin != m_parser->get().end())
            stub.set(bhttp::field::origin, origin->value());
    } else if (m_fileParser) {
        stub.method(m_fileParser->get().method());
        if (auto origin = m_fileParser->get().find(bhttp::field::origin); origin != m_fileParser->get().end())
            stub.set(bhttp::field::origin, origin->value());
    }
    // The log shows "-" when no header was read.
    if (m_logMethod.empty())
        m_logMethod = "-";
    // Makes write drain rather than close. send's forceClose gives keep_alive false, so the linger
    // branch runs after the write.
    m_lingering = true;
    send(stub, errorResponse(status, detail), true);
}

template <typename Message> void HttpSession::write(std::shared_ptr<Message> message, unsigned status) {
    if (m_services.config.accessLog) {
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
        char timing[32];
        std::snprintf(timing, sizeof timing, " %.1fms", ms);
        logLine(m_logMethod + ' ' + m_logPath + ' ' + std::to_string(status) + timing);
    }
    // The deadline now covers writing the answer.
    m_stream.expires_after(kReadTimeout);
    bhttp::async_write(m_stream, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
        if (ec)
            return;
        // Without keep-alive the connection ends; otherwise the next request is read on the same
        // connection.
        if (!message->keep_alive())
            return self->m_lingering ? self->lingerClose() : self->doClose();
        self->doRead();
    });
}

void HttpSession::send(const HttpRequest& request, Response response, bool forceClose) {
    // forceClose overrides the client's keep-alive.
    bool keepAlive = request.keep_alive() && !forceClose;
    bool head = request.method() == bhttp::verb::head;
    auto fill = [&](auto& message) {
        message.version(request.version());
        message.keep_alive(keepAlive);
        if (!response.contentType.empty())
            message.set(bhttp::field::content_type, response.contentType);
        bool hasCache = false;
        for (const auto& [name, value] : response.headers) {
            message.insert(name, value);
            hasCache = hasCache || beast::iequals(name, "Cache-Control");
        }
        // A string answer with no Cache-Control of its own gets "no-store"; file answers are left
        // alone so their own headers decide caching.
        if (!hasCache && !response.file)
            message.set(bhttp::field::cache_control, "no-store");
    };

    if (response.file) {
        bhttp::file_body::value_type body;
        beast::error_code ec;
        body.open(response.file->c_str(), beast::file_mode::scan, ec);
        if (ec) {
            // A file that cannot be opened falls through to the string path below as a 404.
            response = errorResponse(404, "文件不存在");
        } else if (head) {
            auto message = std::make_shared<bhttp::response<bhttp::empty_body>>(
                static_cast<bhttp::status>(response.status), request.version());
            fill(*message);
            // HEAD reports the file's size without sending it.
            message->content_length(body.size());
            return write(message, response.status);
        } else {
            auto message = std::make_shared<bhttp::response<bhttp::file_body>>(
                std::piecewise_construct, std::make_tuple(std::move(body)),
                std::make_tuple(static_cast<bhttp::status>(response.status), request.version()));
            fill(*message);
            // Sets Content-Length from the open file's size.
            message->prepare_payload();
            return write(message, response.status);
        }
    }
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(response.status),
                                                                       request.version());
    fill(*message);
    auto size = response.body.size();
    if (!head)
        message->body() = std::move(response.body);
    message->prepare_payload();
    if (head)
        message->content_length(size);
    write(message, response.status);
}

// After refusing a request whose body was not read, keep reading (and dropping) what the client is
// still sending for a while, so it can finish its write and see the answer instead of a reset.
void HttpSession::lingerClose() {
    beast::error_code ec;
    // Sending side closed, so the client sees the end of the answer. The 5-second deadline caps
    // how long the session keeps reading.
    m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    m_stream.expires_after(std::chrono::seconds(5));
    m_drain.resize(64 * 1024);
    drain(0);
}

void HttpSession::drain(std::size_t total) {
    // Stops after about 64 MiB: the check runs before each 64 KiB read. Any error or timeout also
    // ends the drain, and the session is released once nothing is pending.
    constexpr std::size_t kMaxDrain = 64 * 1024 * 1024;
    if (total > kMaxDrain)
        return;
    m_stream.async_read_some(boost::asio::buffer(m_drain), [self = shared_from_this(), total](beast::error_code ec,
                                                                                            std::size_t n) {
        if (!ec)
            self->drain(total + n);
    });
}

void HttpSession::doClose() {
    beast::error_code ec;
    // Only the sending side is shut down; the socket itself closes when the last shared_ptr goes
    // and the stream is destroyed.
    m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
}

} // namespace qvo::http
