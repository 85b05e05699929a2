/*
 * Builds MIME mail messages and delivers them over SMTP with libcurl. renderMail writes the
 * headers and a base64 text part, wrapping them in a multipart/mixed body when there are
 * attachments. smtpSend fills in a Message-ID when there is none, works out the URL and port from
 * the security mode, and streams the rendered text to curl through a read callback.
 * sendPlatformMail turns the platform's SMTP URL into a MailServer, or, when that URL is empty,
 * writes one mail_outbox row per recipient and reports success as "sandbox".
 */
#include "providers/mail.h"

#include "services.h"
#include "util/base64.h"
#include "util/time.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace qvo::providers {

namespace {

// Base64 folded into lines of 76 characters, as mail bodies must be.
std::string foldedBase64(std::string_view bytes) {
    // A body that encodes to 100 characters becomes a line of 76 and a line of 24, each ending in
    // CRLF. Empty input gives an empty string, with no blank line.
    auto flat = util::toBase64(bytes);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// A header value: CR/LF removed (no header injection), encoded-word for non-ASCII text.
std::string headerText(std::string_view text) {
    // Line breaks are removed before the ASCII test, so a value can never start a new header. The
    // whole value then goes into a single UTF-8 B encoded-word.
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    if (isAscii(clean)) return clean;
    return "=?UTF-8?B?" + util::toBase64(clean) + "?=";
}

std::string cleanAddress(std::string_view address) {
    // Angle brackets and commas are dropped along with CR/LF, so one address cannot close the
    // <...> wrapping or add more entries to a list.
    std::string out;
    for (char c : address)
        if (c != '\r' && c != '\n' && c != '<' && c != '>' && c != ',') out += c;
    return out;
}

std::string randomToken() {
    // 12 random bytes give 24 hex digits; the 25-byte buffer holds them and the terminating NUL.
    unsigned char raw[12];
    randombytes_buf(raw, sizeof raw);
    char hex[25];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

std::string domainOf(const std::string& address) {
    auto at = address.find('@');
    // An address without '@' still gets a syntactically valid Message-ID domain, the fixed
    // fallback.
    return at == std::string::npos ? "quelvo.local" : address.substr(at + 1);
}

std::string rfc2822Date() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r gives UTC, which matches the fixed "+0000" zone written by the format.
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return text;
}

struct Upload {
    std::string data;
    std::size_t offset = 0;
};

// curl calls this until it returns 0. Each call copies whatever fits into curl's buffer and moves
// the offset on, so the rendered message goes out exactly once, in pieces.
size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    size_t n = std::min(size * count, up->data.size() - up->offset);
    std::memcpy(buffer, up->data.data() + up->offset, n);
    up->offset += n;
    return n;
}

struct CurlGlobal {
    // Held as a function-local static in smtpSend, so curl_global_init runs once, on the first
    // send.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

std::string renderMail(const MailMessage& m) {
    std::string out;
    const std::string from = cleanAddress(m.from);
    // With a display name the sender is written as "Name <addr>"; without one it is the bare
    // cleaned address.
    out += "From: " + (m.fromName.empty() ? from : headerText(m.fromName) + " <" + from + ">") + "\r\n";
    std::string to;
    for (const auto& r : m.to) to += (to.empty() ? "" : ", ") + cleanAddress(r);
    out += "To: " + to + "\r\n";
    out += "Subject: " + headerText(m.subject) + "\r\n";
    out += "Date: " + rfc2822Date() + "\r\n";
    out += "Message-ID: " + headerText(m.messageId) + "\r\n";
    if (!m.inReplyTo.empty()) out += "In-Reply-To: " + headerText(m.inReplyTo) + "\r\n";
    // References falls back to In-Reply-To, so a reply that carries only In-Reply-To still
    // threads.
    if (!m.references.empty() || !m.inReplyTo.empty())
        out += "References: " + headerText(m.references.empty() ? m.inReplyTo : m.references) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    const std::string textPart = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                 foldedBase64(m.text);
    // Without attachments, the text part's own Content-Type headers become the message's top-level
    // headers, with no multipart wrapper.
    if (m.attachments.empty()) return out + textPart;
    // The random boundary token makes it very unlikely that the boundary also appears inside the
    // base64 content.
    const std::string boundary = "qvo-" + randomToken();
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + textPart;
    for (const auto& a : m.attachments) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + headerText(a.contentType) + "\r\n";
        out += "Content-Disposition: attachment; filename=\"" + headerText(a.name) + "\"\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n" + foldedBase64(a.bytes);
    }
    // The closing "--boundary--" ends the multipart body; each part before it already ends in CRLF
    // from foldedBase64.
    out += "--" + boundary + "--\r\n";
    return out;
}

MailResult smtpSend(const MailServer& server, const MailMessage& input) {
    static CurlGlobal global;
    // A copy, because the Message-ID may be generated here. The result carries that ID even when
    // sending fails.
    MailMessage m = input;
    if (m.messageId.empty()) m.messageId = "<" + randomToken() + "@" + domainOf(m.from) + ">";
    MailResult result;
    result.messageId = m.messageId;
    // A missing host or an empty recipient list fails before curl is set up; the detail says which
    // one.
    if (server.host.empty() || m.to.empty()) {
        result.detail = server.host.empty() ? "未配置发信服务器" : "没有收件人";
        return result;
    }
    const bool implicitTls = server.security == "tls";
    // Port 0 picks a default from security: "tls" gives 465, "none" gives 25, and every other mode
    // gives 587.
    const int port = server.port ? server.port : implicitTls ? 465 : server.security == "none" ? 25 : 587;
    const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + server.host + ":" + std::to_string(port);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.detail = "邮件组件初始化失败";
        return result;
    }
    Upload upload{renderMail(m)};
    const std::string from = "<" + cleanAddress(m.from) + ">";
    curl_slist* recipients = nullptr;
    for (const auto& r : m.to) recipients = curl_slist_append(recipients, ("<" + cleanAddress(r) + ">").c_str());
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, server.timeoutMs);
    // CURLOPT_NOSIGNAL stops curl's timeout handling from using signals, which is needed when
    // sends run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (server.security == "starttls") curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (server.security == "opportunistic") curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, server.verifyPeer ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, server.verifyPeer ? 2L : 0L);
    if (!server.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, server.caFile.c_str());
    if (!server.username.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, server.username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    }
    CURLcode code = curl_easy_perform(c);
    // The recipient list must stay alive until curl_easy_perform returns, so it is freed only
    // after the send.
    curl_slist_free_all(recipients);
    if (code != CURLE_OK) {
        result.detail = std::string("发送失败：") + curl_easy_strerror(code);
        return result;
    }
    result.ok = true;
    return result;
}

namespace {
MailServer platformServer(const Config& config) {
    MailServer server;
    std::string rest = config.smtpUrl;
    if (rest.starts_with("smtps://")) {
        server.security = "tls";
        rest = rest.substr(8);
    } else {
        if (rest.starts_with("smtp://")) rest = rest.substr(7);
        // STARTTLS when the server offers it; required only when the operator says so.
        server.security = config.smtpRequireTls ? "starttls" : "opportunistic";
    }
    auto colon = rest.rfind(':');
    if (colon != std::string::npos) {
        server.host = rest.substr(0, colon);
        // A port that is not a number parses to 0, and smtpSend then picks the default for the
        // security mode.
        server.port = std::atoi(rest.substr(colon + 1).c_str());
    } else {
        server.host = rest;
    }
    while (!server.host.empty() && server.host.back() == '/') server.host.pop_back();
    server.username = config.smtpUser;
    server.password = config.smtpPassword;
    server.caFile = config.outboundCaFile;
    return server;
}
} // namespace

MailResult sendPlatformMail(Services& services, store::Connection& db, std::int64_t tenantId, MailMessage message) {
    const auto& config = services.config;
    if (message.from.empty()) message.from = config.smtpFrom;
    // In sandbox mode only the recipient, subject and text are stored; attachments, sender and
    // headers are not.
    if (config.smtpUrl.empty()) {
        for (const auto& r : message.to) {
            db.exec("INSERT INTO mail_outbox (tenant_id, recipient, subject, body, created_at) VALUES (?, ?, ?, ?, ?)",
                    tenantId, cleanAddress(r), message.subject, message.text, util::nowUtc());
        }
        MailResult sandbox;
        sandbox.ok = true;
        sandbox.detail = "sandbox";
        return sandbox;
    }
    return smtpSend(platformServer(config), message);
}

} // namespace qvo::providers
