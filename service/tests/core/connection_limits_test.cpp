// Connection limits: a cap on open connections per client address, a short deadline for a request's
// header, and an idle (not whole-body) deadline for bodies, so a slow upload that keeps sending
// succeeds while a silent connection is dropped.
#include "support/test_server.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace qvo::test {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

struct RawConnection {
    net::io_context ioc;
    tcp::socket socket{ioc};
    RawConnection(std::uint16_t port, const std::string& from) {
        socket.open(tcp::v4());
        // Port 0 lets the system pick the local port; only the address matters here.
        socket.bind({net::ip::make_address(from), 0});
        socket.connect({net::ip::make_address("127.0.0.1"), port});
    }
    void write(const std::string& text) { net::write(socket, net::buffer(text)); }
    // Everything until the server closes (or `wait` passes); "" when nothing came.
    std::string readAll(std::chrono::milliseconds wait) {
        std::string out;
        char buf[4096];
        socket.non_blocking(true);
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            boost::system::error_code ec;
            auto n = socket.read_some(net::buffer(buf), ec);
            if (ec == net::error::would_block) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (ec) {
                closed = true;
                break;
            }
            out.append(buf, n);
        }
        return out;
    }
    bool closed = false;
};

TEST(ConnectionLimits, OneAddressIsCappedOthersAreNot) {
    TestServer server{TestServerOptions{.configure = [](Config& c) { c.maxConnectionsPerAddress = 5; }}};
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.71"));
    // Gives the server time to count all five connections before the sixth arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawConnection extra(server.port(), "127.0.0.71");
    extra.readAll(std::chrono::milliseconds(500));
    // The sixth connection gets no answer at all; the test only sees the server close it.
    EXPECT_TRUE(extra.closed) << "the sixth connection of the address is dropped";
    const boost::json::object start{{"company_id", 1}, {"client_id", "c-x"}};
    // A client at a different address is not held back by the first address's cap.
    EXPECT_EQ(HttpClient(server.port(), "127.0.0.72").post("/api/chat/session", start).status, 200);
    held.clear();
    // Clearing `held` closes the five sockets; the pause lets the server release their slots.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto again = HttpClient(server.port(), "127.0.0.71").post("/api/chat/session", start);
    EXPECT_EQ(again.status, 200) << "slots come back when connections close";
}

TEST(ConnectionLimits, SilentHeaderIsDroppedSlowBodyThatKeepsComingSucceeds) {
    TestServer server{TestServerOptions{.configure = [](Config& c) {
        c.headerTimeoutSeconds = 1;
        c.bodyIdleSeconds = 1;
    }}};
    RawConnection silent(server.port(), "127.0.0.73");
    // Nothing is sent, and the 2.5 s window is well past the 1 s header deadline.
    silent.readAll(std::chrono::milliseconds(2500));
    EXPECT_TRUE(silent.closed) << "no header within the deadline";

    // A 3 s body, in parts 300 ms apart: longer than either deadline, never idle for one.
    const std::string body = R"({"company_id":1,"client_id":"c-slow-line-000000000000000000"})";
    RawConnection slow(server.port(), "127.0.0.74");
    slow.write("POST /api/chat/session HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n");
    // `step` comes from integer division, so the last part takes the rest of the body. Ten parts
    // 300 ms apart take about 3 s, and no gap reaches the 1 s idle deadline.
    const std::size_t parts = 10, step = body.size() / parts;
    for (std::size_t i = 0; i < parts; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        slow.write(body.substr(i * step, i + 1 == parts ? std::string::npos : step));
    }
    auto answer = slow.readAll(std::chrono::milliseconds(1500));
    // `rfind` at position 0 is a prefix test: the answer must begin with a 200 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;

    RawConnection stalled(server.port(), "127.0.0.75");
    // Only one byte of the 100 announced arrives, then nothing more, so the body idle deadline is
    // passed.
    stalled.write("POST /api/chat/session HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
    stalled.readAll(std::chrono::milliseconds(2500));
    EXPECT_TRUE(stalled.closed) << "a body that stops arriving is dropped";
}

} // namespace
} // namespace qvo::test
