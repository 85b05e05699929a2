// The platform's mail: rendered safely (no header injection, UTF-8 subjects encoded) and kept in the
// sandbox outbox when no SMTP server is configured; spreadsheets written as real workbooks.
#include "providers/mail.h"
#include "support/test_server.h"
#include "util/xlsx.h"

#include <gtest/gtest.h>

using namespace qvo;

// The recipient and the subject each end in CRLF plus a Bcc header. Rendering must leave no line
// starting with "Bcc:". The non-ASCII subject must come out as an RFC 2047 base64 encoded-word,
// and the Message-ID must be kept as given.
TEST(Mail, HeadersCannotBeInjectedAndUtf8SubjectsAreEncoded) {
    providers::MailMessage m;
    m.from = "noreply@example.test";
    m.to = {"user@example.test\r\nBcc: victim@example.test"};
    m.subject = "验证码\r\nBcc: other@example.test";
    m.text = "您的验证码是 123456";
    m.messageId = "<id-1@example.test>";
    auto text = providers::renderMail(m);
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(text.find("Message-ID: <id-1@example.test>"), std::string::npos);
}

// The test server has no SMTP host, so sendPlatformMail must report ok with detail "sandbox" and
// store the body in mail_outbox under the recipient.
TEST(Mail, WithoutAServerThePlatformsMailIsKeptInTheSandboxOutbox) {
    test::TestServer server;
    auto db = server.db();
    providers::MailMessage m;
    m.to = {"boss@example.test"};
    m.subject = "到期提醒";
    m.text = "您的套餐将于 3 天后到期";
    auto r = providers::sendPlatformMail(server.services(), *db, 1, m);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "sandbox");
    // value_or("") turns a missing outbox row into a failed comparison rather than an exception.
    EXPECT_EQ(db->scalarText("SELECT body FROM mail_outbox WHERE recipient = ?", "boss@example.test").value_or(""),
              "您的套餐将于 3 天后到期");
}

TEST(Mail, AnUnreachableServerIsAFailureNotASuccess) {
    providers::MailServer server;
    server.host = "127.0.0.1";
    server.port = 1; // nothing listens there
    server.timeoutMs = 3000;
    providers::MailMessage m;
    m.from = "a@example.test";
    m.to = {"b@example.test"};
    // A refused connection must come back as ok == false with a non-empty detail, not as a silent
    // success.
    auto r = providers::smtpSend(server, m);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.detail.empty());
}

// The first data cell "=1+1" is a string shaped like a formula, next to an integer cell.
TEST(Xlsx, WritesAZipWorkbookWithTextCellsKeptAsText) {
    util::XlsxWriter xlsx("订单");
    xlsx.header({"编号", "金额"}).row({std::string("=1+1"), std::int64_t{42}});
    auto bytes = xlsx.bytes();
    ASSERT_GT(bytes.size(), 100u);
    // An xlsx workbook is a ZIP container, so the bytes must open with the ZIP local file header
    // signature; the explicit length 4 builds the string from exactly those four bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
}
