// Streamed uploads and their upkeep: the body goes through a temporary file that is gone after the
// answer, anonymous uploads are held to hourly quotas, and the clean-up removes files no message refers
// to after a day and conversation files past the tenant's retention.
#include "conversation/chat_fixture.h"
#include "conversation/upload_upkeep.h"
#include "util/time.h"

namespace qvo::test {
namespace json = boost::json;

namespace {

// Builds the multipart body by hand and posts it to the chat upload route. An empty session id
// sends no session_id field, so the upload names no conversation. A token adds a bearer header,
// which is how a signed-in agent uploads.
HttpResult uploadPng(const HttpClient& http, const std::string& sessionId = {}, const std::string& token = {}) {
    const std::string boundary = "qvoUpkeepBoundary";
    // The length 20 is passed explicitly because the literal holds NUL bytes; without it the
    // std::string constructor would stop at the first one.
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01", 20);
    std::string body;
    // The session_id field is omitted entirely rather than sent empty; the clean-up test relies on
    // this to produce uploads tied to no conversation.
    if (!sessionId.empty())
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"session_id\"\r\n\r\n" + sessionId + "\r\n";
    // The trailing "--" after the last boundary closes the multipart body.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
            "Content-Type: image/png\r\n\r\n" + png + "\r\n--" + boundary + "--\r\n";
    std::map<std::string, std::string> headers{{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    return http.request(boost::beast::http::verb::post, "/api/chat/upload", body, headers);
}

// A missing directory counts as zero instead of raising an error, so the check passes whether the
// temporary directory was emptied or never created.
std::size_t filesIn(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return 0;
    // A default-constructed directory_iterator is the end iterator, so the distance is the number
    // of entries.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

} // namespace

// One visitor upload into a started conversation. It must leave nothing in the data directory's
// tmp folder, be served back at its URL, and have its row record both the conversation and the
// client address.
TEST(UploadUpkeep, AStreamedUploadLeavesNoTemporaryFileAndNotesItsConversation) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    auto r = uploadPng(http, id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(filesIn(server.dataDir() / "tmp"), 0u);
    const std::string url(r.json.at("url").as_string());
    EXPECT_EQ(http.get(url).status, 200);
    // The stored name is the last path segment of the returned URL, and it is the key the uploads
    // table is searched by.
    auto name = url.substr(url.rfind('/') + 1);
    EXPECT_EQ(server.db()->scalarText("SELECT conversation_id FROM uploads WHERE name = ?", name).value_or(""), id);
    // The test client connects over loopback, so that is the address the row records.
    EXPECT_EQ(server.db()->scalarText("SELECT ip FROM uploads WHERE name = ?", name).value_or(""), "127.0.0.1");
}

TEST(UploadUpkeep, AnonymousUploadsAreHeldToHourlyQuotasPerAddressAndConversation) {
    TestServer server;
    auto db = server.db();
    const auto now = util::nowUtc();
    for (int i = 0; i < 3; ++i)
        db->exec("INSERT INTO uploads (name, mime, media_type, file_name, size, created_at, ip, conversation_id) "
                 "VALUES (?, 'image/png', 'image', 'a.png', 1000, ?, '10.0.0.1', 'conv-a')",
                 "n" + std::to_string(i), now);
    conversation::UploadQuota quota{4, 10'000, 3, 3'500};
    struct Case {
        const char* ip;
        const char* conversation;
        std::int64_t size;
        bool allowed;
    };
    const Case cases[] = {
        {"10.0.0.1", "", 1000, true},         // fourth file of the address
        {"10.0.0.1", "", 8000, false},        // bytes of the address
        {"10.0.0.2", "conv-a", 100, false},   // fourth file of the conversation
        {"10.0.0.2", "conv-b", 3000, true},
    };
    // Any HttpError counts as a refusal and must carry 429. Other exceptions escape and fail the
    // test.
    for (const auto& c : cases) {
        bool allowed = true;
        try {
            conversation::checkUploadQuota(*db, c.ip, c.conversation, c.size, quota);
        } catch (const http::HttpError& e) {
            allowed = false;
            EXPECT_EQ(e.status(), 429u);
        }
        EXPECT_EQ(allowed, c.allowed) << c.ip << " " << c.conversation << " " << c.size;
    }
}

TEST(UploadUpkeep, PerConversationQuotaReachesTheVisitorButNotSignedInAgents) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    int accepted = 0;
    HttpResult last;
    // Sixty tries leave room past the expected fifty, so the loop ends on the first refusal rather
    // than on its count.
    for (int i = 0; i < 60; ++i) {
        last = uploadPng(http, id);
        if (last.status != 200) break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 50);
    EXPECT_EQ(last.status, 429);
    EXPECT_EQ(last.detail(), "本次会话上传的文件过多，请稍后再试");
    // The same conversation, uploaded into with agent1's token, is still accepted once the
    // visitor's per-conversation quota is used up.
    EXPECT_EQ(uploadPng(http, id, server.login("agent1")).status, 200);
}

TEST(UploadUpkeep, CleanUpRemovesUnsentFilesAfterADayAndConversationFilesPastRetention) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    auto db = server.db();
    auto named = [&](const HttpResult& r) {
        const std::string url(r.json.at("url").as_string());
        return url.substr(url.rfind('/') + 1);
    };
    // With no session id, this upload names no conversation and is never referenced.
    const auto unsent = named(uploadPng(http));
    const auto sent = named(uploadPng(http));
    const auto inConversation = named(uploadPng(http, id));
    // Uploads are marked referenced by their served path, the form a message's media URL carries.
    conversation::markUploadReferenced(*db, "/api/uploads/" + sent);
    conversation::markUploadReferenced(*db, "/api/uploads/" + inConversation);
    // A 30-day retention for tenant 1, so a clean-up 31 days on finds the conversation's file past
    // it.
    db->exec("UPDATE tenants SET settings = ? WHERE id = 1", std::string(R"({"log_retention_days":30})"));

    const auto now = std::chrono::system_clock::now();
    // Requires both the row and the file on disk, so a clean-up that removes only one of the two
    // fails the check.
    auto kept = [&](const std::string& name) {
        return db->scalarInt("SELECT COUNT(*) FROM uploads WHERE name = ?", name).value_or(0) == 1 &&
               std::filesystem::exists(server.dataDir() / "uploads" / name);
    };
    // Two hours on, the unreferenced upload is younger than a day and nothing is past retention,
    // so nothing is removed.
    auto soon = conversation::cleanUploads(*db, server.dataDir(), now + std::chrono::hours(2));
    EXPECT_EQ(soon.unreferenced + soon.expired, 0);
    // Twenty-five hours on, only the unreferenced upload is past a day. The two marked uploads
    // stay.
    auto nextDay = conversation::cleanUploads(*db, server.dataDir(), now + std::chrono::hours(25));
    EXPECT_EQ(nextDay.unreferenced, 1);
    EXPECT_FALSE(kept(unsent));
    EXPECT_TRUE(kept(sent));
    EXPECT_TRUE(kept(inConversation));
    // At 31 days the conversation's upload is past the 30-day retention and is counted as expired.
    auto later = conversation::cleanUploads(*db, server.dataDir(), now + std::chrono::hours(24 * 31));
    EXPECT_EQ(later.expired, 1);
    EXPECT_FALSE(kept(inConversation));
    EXPECT_TRUE(kept(sent)); // no conversation named: retention does not reach it
}

} // namespace qvo::test
