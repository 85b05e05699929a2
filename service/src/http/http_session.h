#pragma once
// One HTTP connection (keep-alive): reads the header first so the body limit can follow the route,
// then the body, answers, and reads the next request. An upgrade request becomes a WsSession.
#include "http/response.h"
#include "http/types.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qvo {
struct Services;
}

namespace qvo::http {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket&& socket, Services& services);
    void run();

private:
    void doRead();
    void onHeader(boost::beast::error_code ec, std::size_t bytes);
    void readBody();
    void readBodyPart();
    void onBody(boost::beast::error_code ec, std::size_t bytes);
    bool startFileBody();
    void readFileBodyPart();
    void onFileBody(boost::beast::error_code ec);
    void upgrade(HttpRequest request);
    void dispatchOnWorkers(HttpRequest request);
    void send(const HttpRequest& request, Response response, bool forceClose = false);
    void sendEarlyError(unsigned status, const char* detail);
    template <typename Message> void write(std::shared_ptr<Message> message, unsigned status);
    void doClose();
    void lingerClose();
    void drain(std::size_t total);

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    Services& m_services;
    std::string m_ip;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    // Routes with a streamed body: the parser that writes it to m_bodyFile (removed after the answer).
    std::optional<boost::beast::http::request_parser<boost::beast::http::file_body>> m_fileParser;
    std::filesystem::path m_bodyFile;
    bool m_streamBody = false;
    std::size_t m_bodyLimit = 0;
    std::chrono::steady_clock::time_point m_started;
    std::string m_logMethod;
    std::string m_logPath;
    bool m_lingering = false;
    bool m_cpuHeavy = false;
    std::vector<char> m_drain;
    std::shared_ptr<void> m_slot; // this connection's place in its address's connection cap
};

} // namespace qvo::http
