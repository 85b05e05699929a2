// The e-mail channel against a real local Dovecot and Postfix: a customer's mail (GBK, quoted-printable)
// is polled over IMAP into a conversation, and the agent's reply arrives in the customer's mailbox
// threaded to the original mail.
#include "channels/mail_channel.h"
#include "channels/mime.h"
#include "channels/local_mail_servers.h"
#include "support/test_server.h"
#include "util/base64.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qvo::test {
namespace {
namespace json = boost::json;

// The From name and both Subject encoded-words are decoded and joined, and the address is
// lower-cased. In the quoted-printable body, the soft break "=\r\n" is dropped, so " 42" follows
// the decoded bytes directly. In-Reply-To keeps its angle brackets.
TEST(MailParsing, DecodesCharsetsEncodingsAndPicksTheTextPart) {
    auto plain = channels::mime::parse(
        "From: =?UTF-8?B?5byg5LiJ?= <Zhang@Example.TEST>\r\nSubject: =?GBK?Q?=C4=E3=BA=C3?= =?UTF-8?B?5ZWK?=\r\n"
        "Message-ID: <a1@x>\r\nIn-Reply-To: <r0@x>\r\nContent-Type: text/plain; charset=\"gb2312\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n=B6=A9=B5=A5=\r\n 42\r\n");
    EXPECT_EQ(plain.fromAddress, "zhang@example.test");
    EXPECT_EQ(plain.fromName, "张三");
    EXPECT_EQ(plain.subject, "你好啊");
    EXPECT_EQ(plain.text, "订单 42");
    EXPECT_EQ(plain.inReplyTo, "<r0@x>");

    // The text comes from the base64 HTML part, with tags stripped and &amp; unescaped. The
    // text/plain part is skipped because it is marked as an attachment.
    auto html = channels::mime::parse(
        "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"B1\"\r\n\r\n--B1\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        util::toBase64("<p>退款&amp;换货</p>") +
        "\r\n--B1\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nnot this\r\n--B1--\r\n");
    EXPECT_EQ(html.text, "退款&换货");
}

class MailChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips before any daemon starts when not root or the binaries are missing.
        if (!LocalMailServers::available()) GTEST_SKIP() << "dovecot/postfix not installed or not root";
        mail = std::make_unique<LocalMailServers>(
            LocalMailServers::Mailboxes{{"kf", "kf-pass-1"}, {"customer", "customer-pass"}});
        server = std::make_unique<TestServer>(
            TestServerOptions{.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); }});
        admin = server->login("admin");
    }

    // app_id is the mailbox address and app_secret the IMAP password. ssl is false because the
    // local servers speak plain IMAP and SMTP. Any status other than 201 throws with the response
    // body.
    std::int64_t createMailChannel(const std::string& password) {
        json::object extra{{"imap_host", "127.0.0.1"}, {"imap_port", mail->imapPort()}, {"smtp_host", "127.0.0.1"},
                           {"smtp_port", mail->smtpPort()}, {"ssl", false}};
        auto r = server->http().post("/api/channels",
                                     json::object{{"name", "邮件客服"}, {"channel_type", "email"},
                                                  {"app_id", "kf@example.test"}, {"app_secret", password},
                                                  {"extra", extra}},
                                     admin);
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json.at("id").as_int64();
    }

    std::unique_ptr<LocalMailServers> mail;
    std::unique_ptr<TestServer> server;
    std::string admin;
};

TEST_F(MailChannelTest, AMailBecomesAConversationAndTheReplyArrivesThreaded) {
    auto id = createMailChannel("kf-pass-1");
    mail->deliver("customer@example.test", "kf@example.test",
                  "From: Customer <customer@example.test>\r\nTo: kf@example.test\r\n"
                  "Subject: =?UTF-8?B?6K6i5Y2V5ZKo6K+i?=\r\nMessage-ID: <c1@example.test>\r\n"
                  "Content-Type: text/plain; charset=GBK\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                  "=C4=E3=BA=C3=A3=AC=B6=A9=B5=A5 42\r\n");
    // Postfix delivers asynchronously. Waiting for the Maildir file first keeps the poll from
    // running before the mail exists.
    ASSERT_EQ(mail->messagesOf("kf").size(), 1u);

    // The poll returns how many new mails it imported. The second call returning 0 shows a mail
    // already seen is not imported again.
    EXPECT_EQ(channels::pollMailChannels(server->services()), 1);
    auto db = server->db();
    auto conv = db->scalarText("SELECT id FROM conversations WHERE channel_id = ? AND client_id = 'customer@example.test'", id);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->rfind("email:" + std::to_string(id) + ":", 0), 0u);
    auto text = db->scalarText("SELECT content FROM messages WHERE conversation_id = ? AND sender = 'customer'", *conv);
    // The subject is prepended in 【】 brackets, followed by a newline and the decoded body.
    EXPECT_EQ(text, "【订单咨询】\n你好，订单 42");
    EXPECT_EQ(channels::pollMailChannels(server->services()), 0); // nothing new, nothing twice

    auto r = server->http().post("/api/agent/invite", json::object{{"session_id", *conv}, {"content", "已为您查询，订单已发货"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    channels::sendQueuedMail(server->services()); // the service's own job may have sent it already
    // Every reply of the conversation goes out: the agent's, and the assistant's answer when it gave one.
    auto queued = db->scalarInt("SELECT COUNT(*) FROM channel_outbox WHERE channel_id = ?", id).value_or(0);
    ASSERT_GE(queued, 1);
    // Waits for as many messages as there are outbox rows, since an assistant answer may also have
    // been queued.
    auto replies = mail->messagesOf("customer", static_cast<std::size_t>(queued));
    ASSERT_GE(replies.size(), static_cast<std::size_t>(queued));
    // The reply body is base64-encoded. The first 16 characters encode exactly the first 12 bytes,
    // so they match whenever the body starts with the reply text.
    auto agentReply = std::find_if(replies.begin(), replies.end(), [](const std::string& m) {
        return m.find(util::toBase64("已为您查询，订单已发货").substr(0, 16)) != std::string::npos;
    });
    ASSERT_NE(agentReply, replies.end());
    EXPECT_NE(agentReply->find("In-Reply-To: <c1@example.test>"), std::string::npos) << *agentReply;
    EXPECT_NE(agentReply->find("From: "), std::string::npos);
    EXPECT_NE(agentReply->find("kf@example.test"), std::string::npos);
    EXPECT_EQ(db->scalarText("SELECT status FROM channel_outbox WHERE channel_id = ? AND content = '已为您查询，订单已发货'", id),
              "sent");
}

TEST_F(MailChannelTest, AWrongPasswordIsRecordedAndADisabledMailboxIsNotPolled) {
    // With the wrong password the IMAP login fails. The poll imports nothing and stores an error
    // per channel.
    auto id = createMailChannel("wrong-password");
    mail->deliver("customer@example.test", "kf@example.test", "From: customer@example.test\r\nSubject: hi\r\n\r\nhello\r\n");
    ASSERT_EQ(mail->messagesOf("kf").size(), 1u);
    EXPECT_EQ(channels::pollMailChannels(server->services()), 0);
    EXPECT_FALSE(server->db()->scalarText("SELECT error FROM channel_mail_state WHERE channel_id = ?", id).value_or("").empty());

    auto http = server->http();
    // The corrected password comes with IMAP settings only, which is enough for polling.
    ASSERT_EQ(http.put("/api/channels/" + std::to_string(id),
                       json::object{{"name", "邮件客服"}, {"channel_type", "email"}, {"app_id", "kf@example.test"},
                                    {"app_secret", "kf-pass-1"},
                                    {"extra", json::object{{"imap_host", "127.0.0.1"}, {"imap_port", mail->imapPort()},
                                                           {"ssl", false}}}},
                       admin).status,
              200);
    // The first toggle disables the channel, so the mail still waiting is not polled. The second
    // toggle re-enables it, and the mail is imported then.
    ASSERT_EQ(http.post("/api/channels/" + std::to_string(id) + "/toggle", json::object{}, admin).status, 200);
    EXPECT_EQ(channels::pollMailChannels(server->services()), 0);
    ASSERT_EQ(http.post("/api/channels/" + std::to_string(id) + "/toggle", json::object{}, admin).status, 200);
    EXPECT_EQ(channels::pollMailChannels(server->services()), 1);
}

TEST(MailChannel, ServersOfCommonProvidersAreDerivedFromTheAddress) {
    // A key setting of 64 'a' characters, used only to build the SecretBox that mailboxFor
    // receives.
    core::SecretBox box = core::SecretBox::fromSetting(std::string(64, 'a'));
    channels::Channel c;
    c.appId = "shop@qq.com";
    // qq.com gives known hosts and ports: IMAP on 993 and SMTP on 465.
    auto m = channels::mailboxFor(c, box);
    EXPECT_EQ(m.imap.host, "imap.qq.com");
    EXPECT_EQ(m.imap.port, 993);
    EXPECT_EQ(m.smtp.host, "smtp.qq.com");
    EXPECT_EQ(m.smtp.port, 465);
    c.appId = "kf@corp.example";
    // For an unknown domain, the hosts become imap.<domain> and smtp.<domain>. An explicit
    // smtp_port of 587 turns implicit TLS off.
    c.extra = {{"smtp_port", 587}};
    m = channels::mailboxFor(c, box);
    EXPECT_EQ(m.imap.host, "imap.corp.example");
    EXPECT_EQ(m.smtp.host, "smtp.corp.example");
    EXPECT_FALSE(m.smtp.tls); // 587 speaks STARTTLS
}

} // namespace
} // namespace qvo::test
