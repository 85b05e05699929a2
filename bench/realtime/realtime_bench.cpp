// Realtime load generator for the service (loopback only, bounded in count and time).
//
//   realtime_bench latency  PORT PASSWORD [visitors=1000] [agents=20] [messages=2000] [rate=500]
//     Opens agent sockets (agent1/agent2 of the demo tenant) and visitor sockets, queues every
//     visitor's conversation, then sends messages from random visitors at `rate` per second and
//     measures the time until the first agent socket receives the matching new_message event. The first
//     second of messages warms the service up (connections, statement caches): they must arrive too, and
//     their latency is printed apart. QVO_BENCH_TRACE=1 prints every latency to stderr.
//   realtime_bench slowreader PORT [messages=20000] [seconds=4]
//     One visitor that sends `messages` chat messages within `seconds` without reading its socket
//     (small receive buffer), then reads until the service closes it; prints the close code.
//   realtime_bench setup    PORT count
//     Creates `count` queued conversations (for the list benchmark under wrk).
//   realtime_bench idle     PORT sockets seconds
//     Holds `sockets` visitor sockets open for `seconds` (memory of idle sockets).
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <boost/json/src.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Set from argv[2] in main before any request. It is the default port for request and
// Socket::open.
std::string g_port;
// Agents' sockets and sign-ins may go to another instance (QVO_BENCH_AGENT_PORT), visitors' stay on g_port.
std::string g_agentPort;

// Blocking HTTP/1.1 exchange that uses a fresh io_context and connection for every call. A status
// of 300 or more throws runtime_error with the target, status and body, which main's catch prints.
// Otherwise the body is parsed as JSON.
json::value request(http::verb verb, const std::string& target, const std::string& body, const std::string& token = {},
                    const std::string& port = g_port) {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    stream.connect(resolver.resolve("127.0.0.1", port));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    if (res.result_int() >= 300) throw std::runtime_error(target + ": " + std::to_string(res.result_int()) + " " + res.body());
    return json::parse(res.body());
}

// Goes to g_agentPort, the instance that the agent sockets later connect to with the returned
// token.
std::string login(const std::string& user, const std::string& password) {
    auto r = request(http::verb::post, "/api/login", json::serialize(json::object{{"username", user}, {"password", password}}),
                     {}, g_agentPort);
    return std::string(r.at("token").as_string());
}

// Each mode passes its own range of i (0 upward, 100000, 200000, 300000), so the client ids of
// different modes do not overlap.
std::string newConversation(int i) {
    auto r = request(http::verb::post, "/api/chat/session",
                     json::serialize(json::object{{"company_id", 1}, {"client_id", "bench-" + std::to_string(i)}}));
    return std::string(r.at("session_id").as_string());
}

// One WebSocket with a read loop; frames go to onFrame.
struct Socket : std::enable_shared_from_this<Socket> {
    // queue holds frames waiting to be written, and writing is true while an async_write is
    // outstanding. send queues text so that only one write runs at a time on the stream.
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::function<void(std::string_view)> onFrame;
    std::vector<std::string> queue;
    bool writing = false;

    explicit Socket(asio::io_context& ioc) : ws(ioc) {}

    // Connect and handshake are blocking. expires_never removes the stream timeout, so a socket
    // stays open however long it is idle.
    void open(const std::string& target, const std::string& port = g_port) {
        tcp::resolver resolver(ws.get_executor());
        beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", port));
        beast::get_lowest_layer(ws).expires_never();
        ws.handshake("127.0.0.1:" + port, target);
    }
    // Every completion re-arms the read, and the captured shared_ptr keeps the Socket alive while
    // a read is pending. The buffer is emptied after each frame, so onFrame gets exactly one
    // message. Any error ends the loop, reported only under QVO_BENCH_TRACE.
    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                if (std::getenv("QVO_BENCH_TRACE"))
                    std::fprintf(stderr, "socket closed: %s (code %u)\n", ec.message().c_str(),
                                 static_cast<unsigned>(self->ws.reason().code));
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer.data());
            self->buffer.consume(self->buffer.size());
            if (self->onFrame) self->onFrame(text);
            self->read();
        });
    }
    void send(std::string text) {
        queue.push_back(std::move(text));
        if (!writing) writeNext();
    }
    // The text is held in a shared_ptr captured by the handler, so the buffer outlives the
    // asynchronous write. Each completion starts the next queued frame.
    void writeNext() {
        if (queue.empty()) {
            writing = false;
            return;
        }
        writing = true;
        auto text = std::make_shared<std::string>(std::move(queue.front()));
        queue.erase(queue.begin());
        ws.async_write(asio::buffer(*text), [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->writeNext();
        });
    }
};

// Nearest rank with rounding. For 2000 values at p = 0.99, the index is round(0.99 × 1999) = 1979.
// p = 1.0 gives the maximum, and an empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t idx = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[idx];
}

// Sign-in, agent sockets, visitor sockets with their transfers, then timed sends. Every callback
// runs from ioc.run_for inside this function, so lambdas capturing these locals by reference see
// them alive.
int latency(const std::string& password, int visitors, int agents, int messages, int rate) {
    asio::io_context ioc;
    const std::string tokens[2] = {login("agent1", password), login("agent2", password)};
    std::map<std::string, Clock::time_point> sentAt;
    std::vector<double> latencies, warmLatencies;
    // The warm-up is one second's worth of messages at the requested rate.
    const int warm = rate;
    const bool trace = std::getenv("QVO_BENCH_TRACE") != nullptr;
    std::map<std::string, int> frameTypes;
    std::vector<std::shared_ptr<Socket>> agentSockets;
    for (int i = 0; i < agents; ++i) {
        auto s = std::make_shared<Socket>(ioc);
        // Agent sockets alternate between the two tokens.
        s->open("/api/agent/ws/agent?token=" + tokens[i % 2], g_agentPort);
        s->onFrame = [&](std::string_view text) {
            auto v = json::parse(text);
            auto& o = v.as_object();
            if (trace) ++frameTypes[std::string(o.at("type").as_string())];
            if (o.at("type").as_string() != "new_message") return;
            std::string content(o.at("content").as_string());
            auto it = sentAt.find(content);
            // Message content is the key. The first agent socket that delivers it records the
            // latency and erases the entry, so copies on other sockets are ignored.
            if (it == sentAt.end()) return; // already measured by another agent socket
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
            (content.starts_with("warm") ? warmLatencies : latencies).push_back(ms);
            if (trace) std::fprintf(stderr, "%s %.3f\n", content.c_str(), ms);
            sentAt.erase(it);
        };
        s->read();
        agentSockets.push_back(s);
    }
    std::vector<std::shared_ptr<Socket>> visitorSockets;
    for (int i = 0; i < visitors; ++i) {
        // Each visitor has its own conversation and asks for transfer right away, so the
        // conversation is queued for agents before measuring starts.
        auto id = newConversation(i);
        auto s = std::make_shared<Socket>(ioc);
        s->open("/api/ws/chat/" + id);
        s->onFrame = [](std::string_view) {};
        s->read();
        s->send(R"({"type":"transfer"})");
        visitorSockets.push_back(s);
    }
    // Let the transfers settle before measuring.
    ioc.run_for(std::chrono::seconds(3));

    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, visitors - 1);
    asio::steady_timer timer(ioc);
    int sent = 0;
    // Sends are due at fixed times from the start, so a late tick catches up instead of lowering the rate.
    const auto start = Clock::now();
    // For example, a rate of 500 gives 2 ms. max(rate, 1) keeps a zero rate from dividing by zero.
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / std::max(rate, 1));
    // Sends every message whose due time (start + interval × sent) has passed, then arms the timer
    // for the next one. At rate 500, a tick running 5 ms late sends three messages at once.
    // Nothing is re-armed once warm + messages are sent.
    std::function<void()> tick = [&] {
        const auto now = Clock::now();
        while (sent < warm + messages && start + interval * sent <= now) {
            // The "warm " prefix is what the agent callback's starts_with check uses to file a
            // latency as warm-up.
            std::string content = (sent < warm ? "warm " : "bench ") + std::to_string(sent);
            ++sent;
            sentAt[content] = Clock::now();
            visitorSockets[pick(rng)]->send(json::serialize(json::object{{"type", "message"}, {"content", content}}));
        }
        if (sent >= warm + messages) return;
        timer.expires_at(start + interval * sent);
        timer.async_wait([&](beast::error_code) { tick(); });
    };
    tick();
    // Runs in 200 ms slices until every message is sent and seen, or 60 s pass. Whatever is still
    // in sentAt is reported as lost and makes the exit code 1.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && (sent < warm + messages || !sentAt.empty())) ioc.run_for(std::chrono::milliseconds(200));
    std::printf("visitor sockets: %d, agent sockets: %d, messages: %d at %d/s, measured: %zu, lost: %zu\n", visitors,
                agents, messages, rate, latencies.size(), sentAt.size());
    std::printf("latency ms: p50 %.3f  p99 %.3f  max %.3f\n", percentile(latencies, 0.5), percentile(latencies, 0.99),
                percentile(latencies, 1.0));
    std::printf("first second (warm-up, %zu messages) ms: p50 %.3f  p99 %.3f  max %.3f\n", warmLatencies.size(),
                percentile(warmLatencies, 0.5), percentile(warmLatencies, 0.99), percentile(warmLatencies, 1.0));
    for (const auto& [type, count] : frameTypes) std::fprintf(stderr, "frames %s: %d\n", type.c_str(), count);
    return sentAt.empty() ? 0 : 1;
}

// Each conversation gets its own io_context and blocking writes: a first message, then a transfer,
// leaving it queued.
int setup(int count) {
    for (int i = 0; i < count; ++i) {
        auto id = newConversation(100000 + i);
        asio::io_context ioc;
        auto s = std::make_shared<Socket>(ioc);
        s->open("/api/ws/chat/" + id);
        s->ws.write(asio::buffer(std::string(R"({"type":"message","content":"我想咨询一下"})")));
        s->ws.write(asio::buffer(std::string(R"({"type":"transfer"})")));
        ioc.run_for(std::chrono::milliseconds(20));
    }
    std::printf("created %d queued conversations\n", count);
    return 0;
}

int idle(int sockets, int seconds) {
    asio::io_context ioc;
    std::vector<std::string> ids;
    // Ten conversations are shared round-robin by all the sockets.
    for (int i = 0; i < 10; ++i) ids.push_back(newConversation(200000 + i));
    std::vector<std::shared_ptr<Socket>> all;
    all.reserve(sockets);
    for (int i = 0; i < sockets; ++i) {
        auto s = std::make_shared<Socket>(ioc);
        s->open("/api/ws/chat/" + ids[i % ids.size()]);
        s->read();
        all.push_back(s);
        // Every 500 sockets, poll runs any handlers already ready while opening continues.
        if (i % 500 == 0) ioc.poll();
    }
    std::printf("holding %d sockets\n", sockets);
    std::fflush(stdout);
    ioc.run_for(std::chrono::seconds(seconds));
    return 0;
}

// The 4096-byte receive buffer is set before connect, so it is in force from the handshake on.
// Messages are written without reading, then frames are read until the service closes the socket
// or the 30 s expiry ends the read.
int slowReader(int messages, int seconds) {
    asio::io_context ioc;
    auto id = newConversation(300000);
    websocket::stream<beast::tcp_stream> ws(ioc);
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(g_port))));
    ws.handshake("127.0.0.1:" + g_port, "/api/ws/chat/" + id);
    ws.text(true);
    const auto start = Clock::now();
    // For example, 4 s over 20000 messages gives 200 µs per message. Every 100th send sleeps until
    // its due time, so message 100 waits until 20 ms after start.
    const auto span = std::chrono::duration<double>(seconds) / std::max(messages, 1);
    int sent = 0;
    beast::error_code ec;
    for (; sent < messages && !ec; ++sent) {
        ws.write(asio::buffer(json::serialize(json::object{{"type", "message"}, {"content", "flood " + std::to_string(sent)}})), ec);
        // Pacing only every 100 messages keeps sleeps coarse while holding the overall rate to
        // messages / seconds.
        if (sent % 100 == 0) std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(span * sent));
    }
    int frames = 0;
    beast::flat_buffer buffer;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
    for (;;) {
        ws.read(buffer, ec);
        if (ec) break;
        buffer.consume(buffer.size());
        ++frames;
    }
    std::printf("slow reader: sent %d messages in %.1f s, read %d frames, then %s (close code %u)\n", sent,
                std::chrono::duration<double>(Clock::now() - start).count(), frames, ec.message().c_str(),
                static_cast<unsigned>(ws.reason().code));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 3) {
            std::cerr << "usage: realtime_bench latency|setup|idle|slowreader PORT ...\n";
            return 2;
        }
        const std::string mode = argv[1];
        g_port = argv[2];
        const char* agentPort = std::getenv("QVO_BENCH_AGENT_PORT");
        // An empty QVO_BENCH_AGENT_PORT counts as unset.
        g_agentPort = agentPort && *agentPort ? agentPort : g_port;
        // atoi turns a non-numeric argument into 0.
        auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
        // latency needs the password in argv[3]. Without it, the call falls through to "unknown
        // mode".
        if (mode == "latency" && argc >= 4) return latency(argv[3], arg(4, 1000), arg(5, 20), arg(6, 2000), arg(7, 500));
        if (mode == "slowreader") return slowReader(arg(3, 20000), arg(4, 4));
        if (mode == "setup") return setup(arg(3, 50));
        if (mode == "idle") return idle(arg(3, 10000), arg(4, 10));
        std::cerr << "unknown mode\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "bench failed: " << e.what() << "\n";
        return 1;
    }
}
