// The outbound client against listeners on loopback that count connections: refused addresses are never
// connected to, also after a redirect; allowed ones answer within the caps.
#include "outbound/http_client.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvo::outbound {
namespace {

using test::LoopbackHttpServer;

Policy loopbackAllowed() {
    Policy policy;
    policy.allow("127.0.0.1/32");
    policy.timeout = std::chrono::milliseconds(3000);
    return policy;
}

// Returns the kind of the Error that send throws. If send returns normally, the test is marked
// failed and Protocol is returned, so the caller's EXPECT_EQ still has a value to compare.
Error::Kind sendAndFail(const HttpClient& client, const Request& request) {
    try {
        client.send(request);
    } catch (const Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error for " << request.url;
    return Error::Kind::Protocol;
}

TEST(OutboundClient, RefusesLoopbackInEveryWrittenFormWithoutConnecting) {
    LoopbackHttpServer server([](const auto&) { return LoopbackHttpServer::text(200, "{}"); });
    // A default Policy must refuse every form of loopback below. The server's connection count at
    // the end shows that each refusal happened before any connect.
    HttpClient client(Policy{});
    const std::string port = std::to_string(server.port());
    for (std::string host : {"127.0.0.1", "127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "localhost",
                             "[::ffff:127.0.0.1]"}) {
        Request request;
        request.url = "http://" + host + ":" + port + "/";
        EXPECT_EQ(sendAndFail(client, request), Error::Kind::Refused) << host;
    }
    Request ftp;
    ftp.url = "ftp://127.0.0.1:" + port + "/";
    // A scheme the client does not take gives BadUrl, a different kind than Refused.
    EXPECT_EQ(sendAndFail(client, ftp), Error::Kind::BadUrl);
    EXPECT_EQ(server.connections(), 0);
}

TEST(OutboundClient, AllowedHostAnswersAndARedirectToARefusedAddressIsNotFollowed) {
    LoopbackHttpServer target([](const auto&) { return LoopbackHttpServer::text(200, "secret"); }, "127.0.0.2");
    LoopbackHttpServer origin([&](const test::HttpRequestIn& request) {
        auto response = LoopbackHttpServer::text(302, "");
        // /local redirects on the same origin to /final. Every other path redirects to the
        // target's absolute URL. For /final the 302 built here is dropped and a 200 is returned
        // instead.
        response.set(boost::beast::http::field::location,
                     request.target() == "/local" ? std::string("/final") : target.baseUrl() + "/x");
        if (request.target() == "/final")
            return LoopbackHttpServer::text(200, R"({"ok":true})");
        return response;
    });
    HttpClient client(loopbackAllowed());
    Request local;
    local.url = origin.baseUrl() + "/local";
    // Succeeds only by following the same-origin redirect from /local to /final.
    auto answer = client.send(local);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");

    Request away;
    away.url = origin.baseUrl() + "/away";
    EXPECT_EQ(sendAndFail(client, away), Error::Kind::Refused);
    // The redirect hop is checked before connecting, so the refused target never sees a
    // connection.
    EXPECT_EQ(target.connections(), 0);
}

TEST(OutboundClient, CapsAnswerSizeAndTime) {
    LoopbackHttpServer server([](const test::HttpRequestIn& request) {
        if (request.target() == "/slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // /big answers with 200000 bytes, twice the 100000 cap that the request sets below.
        return LoopbackHttpServer::text(200, std::string(request.target() == "/big" ? 200000 : 10, 'x'));
    });
    HttpClient client(loopbackAllowed());
    Request big;
    big.url = server.baseUrl() + "/big";
    big.maxResponseBytes = 100000;
    EXPECT_EQ(sendAndFail(client, big), Error::Kind::TooLarge);

    Request slow;
    slow.url = server.baseUrl() + "/slow";
    slow.timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sendAndFail(client, slow), Error::Kind::Timeout);
    // Finishing within 2000 ms shows the client gave up near its 300 ms timeout instead of waiting
    // out the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000)); // not the server's 2.5 s

    Request post;
    post.method = "POST";
    post.url = server.baseUrl() + "/echo";
    post.body = R"({"q":1})";
    EXPECT_EQ(client.send(post).status, 200);
    // The server records each body it receives; the last one must be this POST's body, unchanged.
    EXPECT_EQ(server.requestBodies().back(), R"({"q":1})");
}

} // namespace
} // namespace qvo::outbound
