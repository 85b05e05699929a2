#pragma once
// Outgoing mail. smtpSend speaks SMTP to a given server (an e-mail channel's own server, or the
// platform's); sendPlatformMail sends the platform's own mail (password recovery, reminders, report
// mail) through the --smtp-* settings, or records it in the mail_outbox table (the sandbox) when no
// server is configured, so the demo and the tests can read what would have been sent.
#include <cstdint>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::providers {

struct MailServer {
    std::string host;
    int port = 0;                       // 0: 587 for starttls, 465 for tls, 25 for none
    std::string security = "starttls";  // starttls (required), opportunistic (when offered), tls (implicit), none
    std::string username;
    std::string password;
    std::string caFile;                 // extra trusted certificates (tests); empty: the system's
    bool verifyPeer = true;
    long timeoutMs = 20000;
};

struct MailAttachment {
    std::string name;
    std::string contentType = "application/octet-stream";
    std::string bytes;
};

struct MailMessage {
    std::string from;                   // address
    std::string fromName;
    std::vector<std::string> to;
    std::string subject;
    std::string text;                   // plain-text body (UTF-8)
    std::string messageId;              // "<…@…>"; generated when empty
    std::string inReplyTo;              // threading of replies
    std::string references;
    std::vector<MailAttachment> attachments;
};

struct MailResult {
    bool ok = false;
    std::string detail;                 // why it failed, or "sandbox" when only recorded
    std::string messageId;
};

// The whole RFC 5322 message as sent (headers encoded for UTF-8, base64 body).
std::string renderMail(const MailMessage& message);

MailResult smtpSend(const MailServer& server, const MailMessage& message);

// The platform's mail for a tenant (0: the platform itself).
MailResult sendPlatformMail(Services& services, store::Connection& db, std::int64_t tenantId, MailMessage message);

} // namespace qvo::providers
