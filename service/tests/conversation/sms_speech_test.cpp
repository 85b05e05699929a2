// Phone verification through the sandbox SMS provider, speech, and the text matching that the
// automatic answers rely on.
#include "conversation/chat_fixture.h"
#include "conversation/answer_pipeline.h"
#include "conversation/text_match.h"
#include "providers/speech.h"

#include <regex>

namespace qvo::test {
namespace json = boost::json;

TEST(SmsVerification, CodeIsSentRateLimitedCheckedAndBindsThePhone) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    const std::string mobile = "13800138000";

    // A number beginning with 12 fails the format check with 400 before any conversation lookup
    // matters.
    EXPECT_EQ(http.post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", "12800138000"}}).status, 400);
    EXPECT_EQ(http.post("/api/sms/verify-code", json::object{{"session_id", "nope"}, {"mobile", mobile}}).status, 404);
    auto sent = http.post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", mobile}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    // The code is read back from the sandbox provider's outbox, and it must be six characters
    // long.
    const std::string code = codeFromOutbox(server, mobile);
    ASSERT_EQ(code.size(), 6u);
    // The code itself is never stored, only a keyed hash of it.
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM sms_codes WHERE code_hash LIKE ?", "%" + code + "%"), 0);
    // A second request for the same number right away is refused with 429 by the per-number limit.
    EXPECT_EQ(http.post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", mobile}}).status, 429);

    // Picks a wrong code that cannot equal the real one, whatever six digits were drawn.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    auto bad = http.post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", wrong}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.detail(), "验证码错误");
    // A short code with letters in it is also refused with 400.
    EXPECT_EQ(http.post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", "12ab"}})
                  .status,
              400);
    auto good = http.post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", code}});
    ASSERT_EQ(good.status, 200) << good.body;
    // A passing check writes the number into the conversation as the customer's phone.
    EXPECT_EQ(server.db()->scalarText("SELECT customer_phone FROM conversations WHERE id = ?", id), mobile);
    // A code works once.
    EXPECT_EQ(http.post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", code}})
                  .status,
              400);
}

// With verification on (the default), a number the page sends at the start is a claim: agents do not see
// it until the SMS check passed. With verification off, the number is taken as given.
TEST(SmsVerification, APhoneSentAtTheStartIsShownOnlyOnceVerifiedWhenTheTenantAsksForIt) {
    TestServer server;
    auto http = server.http();
    const std::string mobile = "13900139000";
    // The number given at the start is not stored as the customer's phone, so the column stays
    // empty.
    auto claimed = startChat(http, 1, "c-claim", json::object{{"customer_phone", mobile}});
    auto phoneOf = [&](const std::string& id) {
        // Falls back to "?" when no row exists, which keeps a missing conversation apart from an
        // empty phone.
        return server.db()->scalarText("SELECT customer_phone FROM conversations WHERE id = ?", id).value_or("?");
    };
    EXPECT_EQ(phoneOf(claimed), "");
    auto detail = http.get("/api/agent/sessions", server.login("agent1"));
    // The whole response body of the agent's list is searched, so the claimed number must appear
    // in no field at all.
    EXPECT_EQ(detail.body.find(mobile), std::string::npos);

    ASSERT_EQ(http.post("/api/sms/verify-code", json::object{{"session_id", claimed}, {"mobile", mobile}}).status, 200);
    auto code = codeFromOutbox(server, mobile);
    ASSERT_EQ(http.post("/api/sms/verify-code/check",
                        json::object{{"session_id", claimed}, {"mobile", mobile}, {"code", code}})
                  .status,
              200);
    EXPECT_EQ(phoneOf(claimed), mobile);

    // This replaces the tenant's whole settings object with verification turned off, after which a
    // number given at the start is stored as is.
    server.db()->exec("UPDATE tenants SET settings = ? WHERE id = 1", std::string(R"({"widget_phone_verify":"0"})"));
    auto trusted = startChat(http, 1, "c-trusted", json::object{{"customer_phone", mobile}});
    EXPECT_EQ(phoneOf(trusted), mobile);
}

TEST(SmsVerification, TriesAreLimitedAndCodesExpire) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    const std::string mobile = "13912345678";
    ASSERT_EQ(http.post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", mobile}}).status, 200);
    const std::string code = codeFromOutbox(server, mobile);
    const std::string wrong = code == "000000" ? "111111" : "000000";
    // Each of the five wrong tries is answered 400. The next try is refused with 429 even though
    // it carries the right code.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(http.post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", wrong}})
                      .status,
                  400);
    }
    // After five wrong tries even the right code is refused.
    EXPECT_EQ(http.post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", code}})
                  .status,
              429);

    auto id2 = startChat(http, 1, "c-other");
    const std::string mobile2 = "15000000000";
    ASSERT_EQ(http.post("/api/sms/verify-code", json::object{{"session_id", id2}, {"mobile", mobile2}}).status, 200);
    // Moves the expiry into the past directly in the table. The check then fails with its own
    // expiry detail, not the wrong-code text.
    server.db()->exec("UPDATE sms_codes SET expires_at = '2000-01-01T00:00:00' WHERE mobile = ?", mobile2);
    auto expired = http.post("/api/sms/verify-code/check",
                             json::object{{"session_id", id2}, {"mobile", mobile2}, {"code", codeFromOutbox(server, mobile2)}});
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(expired.detail(), "验证码已过期，请重新获取");
}

TEST(Speech, SynthesisAnswersAPlayableWavAndRecognitionSaysItIsNotConfigured) {
    TestServer server;
    auto http = server.http();
    // The text holds words shaped like command-line options, and synthesis still answers 200 with
    // audio.
    auto wav = http.post("/api/voice/tts", json::object{{"text", "您好，欢迎光临 -v --help"}});
    ASSERT_EQ(wav.status, 200) << wav.body.substr(0, 200);
    EXPECT_EQ(wav.headers["content-type"], "audio/wav");
    // A canonical PCM WAV header is 44 bytes, so the body must carry data beyond it.
    ASSERT_GT(wav.body.size(), 44u);
    EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
    // Reads four bytes at `at` as an unsigned little-endian 32-bit value, with the lowest byte
    // first.
    auto le32 = [&](size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(wav.body[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(wav.body[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(wav.body[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(wav.body[at + 3])) << 24;
    };
    // The RIFF size counts everything after the tag and the size field, so a 1,044-byte body must
    // say 1,036.
    EXPECT_EQ(le32(4), wav.body.size() - 8); // real sizes, not the streaming placeholders

    // Text longer than 500 characters is refused with 400, and so is empty text.
    EXPECT_EQ(http.post("/api/voice/tts", json::object{{"text", std::string(501, 'a')}}).status, 400);
    EXPECT_EQ(http.post("/api/voice/tts", json::object{{"text", ""}}).status, 400);

    const std::string boundary = "b0undary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\n"
                       "Content-Type: audio/wav\r\n\r\n" + wav.body + "\r\n--" + boundary + "--\r\n";
    // The WAV just synthesized is posted back, unauthenticated, as a multipart `file`. Recognition
    // answers 503 with a not-configured detail, not an error about the audio.
    auto asr = http.request(boost::beast::http::verb::post, "/api/voice/asr", body,
                            {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    EXPECT_EQ(asr.status, 503);
    EXPECT_EQ(asr.detail(), "语音识别服务未配置");
}

TEST(TextMatch, PlainRequestsForAHuman) {
    using conversation::asksForHuman;
    EXPECT_TRUE(asksForHuman("转人工"));
    EXPECT_TRUE(asksForHuman("人工"));
    EXPECT_TRUE(asksForHuman("我要找人工客服！"));
    // English phrasing counts as a request for a human too.
    EXPECT_TRUE(asksForHuman("Talk to a human please"));
    // Contains the same two characters as the cases above, yet returns false, so the match is not
    // a plain substring test.
    EXPECT_FALSE(asksForHuman("人工智能是什么"));
    EXPECT_FALSE(asksForHuman("运费多少"));
}

} // namespace qvo::test
