// Domain events published by the conversation engine after their change committed, and the audit
// trail the HTTP layer keeps of administrators' writes and of sign-ins.
#include "conversation/chat_fixture.h"
#include "conversation/inbound.h"
#include "events/event_bus.h"
#include "services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace qvo;
using namespace qvo::test;

namespace {
// Subscriber callbacks may run on threads other than the test's, so every access to seen goes
// through the mutex. types() copies the type names under the lock, so callers can scan the copy
// without holding it.
struct Recorder {
    std::mutex mutex;
    std::vector<events::Event> seen;
    std::vector<std::string> types() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : seen) out.push_back(e.type);
        return out;
    }
};
} // namespace

// A "deal." subscription hears only types starting with that prefix, and "" hears every type. The
// expected list also shows subscribers called in the order they subscribed.
TEST(EventBus, PrefixSubscriptionsAndAFailingSubscriberDoNotStopTheOthers) {
    events::EventBus bus;
    std::vector<std::string> heard;
    bus.subscribe("deal.", [&](const events::Event& e) { heard.push_back("deal:" + e.type); });
    // This subscriber sits between the other two and throws on every event. The third subscriber
    // still hears both events published before its removal.
    bus.subscribe("", [](const events::Event&) { throw std::runtime_error("broken subscriber"); });
    auto all = bus.subscribe("", [&](const events::Event& e) { heard.push_back("all:" + e.type); });
    bus.publish(events::make(1, "deal.expiring", {}));
    bus.publish(events::make(1, "ticket.created", {}));
    bus.unsubscribe(all);
    bus.publish(events::make(1, "ticket.closed", {}));
    // "ticket.closed" appears nowhere: after unsubscribe(all), the only subscriber that matches it
    // is the one that throws.
    EXPECT_EQ(heard, (std::vector<std::string>{"deal:deal.expiring", "all:deal.expiring", "all:ticket.created"}));
}

TEST(EventBus, ConversationEventsArePublishedOnceWithTheirTenant) {
    TestServer server;
    Recorder rec;
    // The subscription is made before the chat starts, so session.created is recorded too.
    server.services().events.subscribe("", [&](const events::Event& e) {
        std::lock_guard lock(rec.mutex);
        rec.seen.push_back(e);
    });
    auto http = server.http();
    auto id = startChat(http, 1, "c-events");
    auto visitor = visitorSocket(server.port(), id);
    // This message leads to a transfer, which is why the test waits for transfer_result.
    visitor->send(R"({"type":"message","content":"转人工"})");
    ASSERT_TRUE(waitFor(*visitor, "transfer_result"));
    visitor->send(R"({"type":"end"})");
    ASSERT_TRUE(waitFor(*visitor, "session_closed"));
    // The socket frames of a change go out before its domain events are published (on the thread that
    // committed it), so the visitor may hear of the close before the subscribers do.
    auto types = rec.types();
    // Polls for up to about three seconds (300 rounds of 10 ms), re-copying the types each round
    // until session.closed arrives.
    for (int i = 0; i < 300 && std::count(types.begin(), types.end(), "session.closed") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        types = rec.types();
    }
    // Each of the four types must be recorded exactly once; a duplicate publication fails here.
    for (const char* t : {"session.created", "message.received", "transfer.created", "session.closed"})
        EXPECT_EQ(std::count(types.begin(), types.end(), t), 1) << t;
    // The lock is held for the rest of the test so seen can be read directly.
    std::lock_guard lock(rec.mutex);
    std::set<std::string> ids;
    for (auto& e : rec.seen) {
        EXPECT_EQ(e.tenantId, 1);
        EXPECT_EQ(std::string(e.data.at("session_id").as_string()), id);
        EXPECT_GT(e.at, 0);
        ids.insert(e.id);
    }
    // Event ids are distinct: the set loses nothing when every recorded event goes in.
    EXPECT_EQ(ids.size(), rec.seen.size());
}

TEST(AuditTrail, AdministratorsWritesAndSignInsAreRecordedForTheirTenantOnly) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");
    auto agent = server.login("agent1");
    auto created = http.post("/api/groups", boost::json::object{{"name", "审计组"}}, admin);
    ASSERT_EQ(created.status, 201) << created.body;
    // The empty group name is refused. Its write still produces an audit row, carrying the error
    // status.
    auto refused = http.post("/api/groups", boost::json::object{{"name", ""}}, admin);
    EXPECT_GE(refused.status, 400);
    http.get("/api/groups", admin); // reads are not recorded

    auto db = server.db();
    // Ordering by id gives the rows in the order the requests were made.
    auto rows = db->queryJson("SELECT tenant_id, username, role, module, action, method, status FROM audit_logs "
                              "ORDER BY id");
    std::vector<std::string> seen;
    for (auto& v : rows) {
        auto& r = v.as_object();
        seen.push_back(std::string(r.at("username").as_string()) + " " + std::string(r.at("module").as_string()) +
                       " " + std::string(r.at("action").as_string()) + " " +
                       std::to_string(r.at("status").to_number<std::int64_t>()));
        // Both signed-in users belong to tenant 1, so every row must carry tenant 1.
        EXPECT_EQ(r.at("tenant_id").to_number<std::int64_t>(), 1);
    }
    // Four rows: the two sign-ins, the created group and the refused one. The GET adds none.
    ASSERT_EQ(seen.size(), 4u) << boost::json::serialize(boost::json::value_from(seen));
    EXPECT_EQ(seen[0], "admin auth login 200");
    EXPECT_EQ(seen[1], "agent1 auth login 200");
    EXPECT_EQ(seen[2], "admin groups create 201");
    // The first 20 characters are "admin groups create " (5+1+6+1+6+1). The refused write has the
    // same module and action but a status other than 201.
    EXPECT_EQ(seen[3].substr(0, 20), "admin groups create ");
    EXPECT_NE(seen[3], "admin groups create 201");
}

TEST(Inbound, AMessageFromAPlatformOpensOneConversationPerIdentityAndIsAnswered) {
    TestServer server;
    Recorder rec;
    server.services().events.subscribe("", [&](const events::Event& e) {
        std::lock_guard lock(rec.mutex);
        rec.seen.push_back(e);
    });
    conversation::InboundMessage in;
    in.tenantId = 1;
    in.channelId = 7;
    in.kind = "wechat_mp";
    in.externalUser = "openid-1";
    in.text = "营业时间是几点？";
    // Both calls carry the same tenant, channel, kind and external user, so the second reuses the
    // conversation the first created.
    auto first = conversation::receiveInbound(server.services(), in);
    in.text = "还有一个问题";
    auto second = conversation::receiveInbound(server.services(), in);
    EXPECT_TRUE(first.created);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(first.conversationId, second.conversationId);
    // rfind with position 0 is a starts-with test: the conversation id begins with the kind and
    // channel id.
    EXPECT_EQ(first.conversationId.rfind("wechat_mp:7:", 0), 0u) << first.conversationId;
    in.externalUser = "openid-2";
    // A different external user on the same channel gets a new conversation.
    EXPECT_NE(conversation::receiveInbound(server.services(), in).conversationId, first.conversationId);

    auto db = server.db();
    // Both texts sent as the first identity are stored as customer messages of one conversation.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender = 'customer'",
                            first.conversationId)
                  .value_or(0),
              2);
    auto types = rec.types();
    // Two conversations were created (one per identity) and three messages received in all.
    EXPECT_EQ(std::count(types.begin(), types.end(), "session.created"), 2);
    EXPECT_EQ(std::count(types.begin(), types.end(), "message.received"), 3);
    EXPECT_GE(std::count(types.begin(), types.end(), "ai.replied"), 1);
}
