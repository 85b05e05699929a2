/*
 * Polls every enabled e-mail channel's inbox over IMAP and sends queued replies over SMTP, driven
 * by the two jobs startMailJobs registers. A poll builds a Mailbox from the channel with
 * mailboxFor, resolves and checks the IMAP host once, and searches for UIDs past the high-water
 * mark kept in channel_mail_state. Each message it fetches is parsed with mime::parse, handed to
 * deliverInbound, and recorded in channel_mail_threads so a reply can be threaded. Sending claims
 * channel_outbox rows one by one, threads each reply to the conversation's last stored mail, and
 * counts attempts until the row is sent or failed. Errors of one channel are written to
 * channel_mail_state instead of propagating.
 */
#include "channels/mail_channel.h"

#include "channels/callbacks.h"
#include "channels/mime.h"
#include "core/secret_box.h"
#include "outbound/address_guard.h"
#include "providers/mail.h"
#include "services.h"
#include "util/time.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <curl/curl.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace qvo::channels {
namespace json = boost::json;

namespace {

// A queued reply is retried until its fifth failed attempt, after which the row is marked failed.
constexpr int kMaxAttempts = 5;
// Caps the messages fetched per channel per poll; the rest stay above last_uid and are taken by
// later polls.
constexpr std::size_t kMaxMessagesPerPoll = 50;
constexpr std::size_t kMaxTextBytes = 8000;

struct KnownProvider {
    const char* domain;
    const char* imap;
    const char* smtp;
};
constexpr KnownProvider kProviders[] = {
    {"qq.com", "imap.qq.com", "smtp.qq.com"},          {"foxmail.com", "imap.qq.com", "smtp.qq.com"},
    {"163.com", "imap.163.com", "smtp.163.com"},       {"126.com", "imap.126.com", "smtp.126.com"},
    {"yeah.net", "imap.yeah.net", "smtp.yeah.net"},    {"sina.com", "imap.sina.com", "smtp.sina.com"},
    {"gmail.com", "imap.gmail.com", "smtp.gmail.com"}, {"outlook.com", "outlook.office365.com", "smtp.office365.com"},
    {"hotmail.com", "outlook.office365.com", "smtp.office365.com"},
    {"exmail.qq.com", "imap.exmail.qq.com", "smtp.exmail.qq.com"},
    {"aliyun.com", "imap.aliyun.com", "smtp.aliyun.com"},
};

// A missing key and a value of another JSON type both yield an empty string.
std::string textOf(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
// A missing or non-integer value yields 0, which mailboxFor reads as "use the default port"; int64
// values are narrowed to int.
int intOf(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_int64() ? static_cast<int>(v->as_int64()) : 0;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// libcurl write callback that appends into the std::string given as CURLOPT_WRITEDATA; answering a
// count other than size * n makes libcurl abort the transfer with a write error.
std::size_t collectBytes(char* data, std::size_t size, std::size_t n, void* out) {
    auto* s = static_cast<std::string*>(out);
    if (s->size() + size * n > 32u * 1024 * 1024) return 0; // a message past 32 MiB is refused
    s->append(data, size * n);
    return size * n;
}

// Resolves a tenant-typed host and checks every address against the outbound guard; answers the
// address to pin the connection to.
std::string guardedAddress(const Services& services, const MailEndpoint& endpoint) {
    auto policy = Services::outboundPolicy(services.config);
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(endpoint.host, std::to_string(endpoint.port), ec);
    // A failed lookup and an empty result both throw, and pollMailChannels and sendMail turn that
    // into a recorded or returned error.
    if (ec || results.empty()) throw std::runtime_error("无法解析邮件服务器 " + endpoint.host);
    std::string first;
    // Every resolved address is checked, not just the first, so one forbidden address fails the
    // whole host.
    for (const auto& r : results) {
        auto address = r.endpoint().address();
        if (auto why = outbound::checkAddress(endpoint.host, address, policy))
            throw std::runtime_error("邮件服务器地址不允许访问：" + *why);
        // The address returned is the first one in resolver order, and every address has passed
        // the check by then.
        if (first.empty()) first = address.to_string();
    }
    return first;
}

// One IMAP mailbox reached through short libcurl transfers; each call opens its own easy handle,
// while the host pin built in the constructor is shared by all of them. m_box refers to the
// caller's Mailbox, which must outlive the session.
class ImapSession {
public:
    ImapSession(const Services& services, const Mailbox& box) : m_box(box) {
        auto address = guardedAddress(services, box.imap);
        // The CURLOPT_RESOLVE entry "host:port:address" makes libcurl connect to the guard-checked
        // address instead of resolving the name again, while the typed host name is still used in
        // the URL and for TLS.
        m_resolve = curl_slist_append(nullptr, (box.imap.host + ":" + std::to_string(box.imap.port) + ":" + address).c_str());
        m_base = std::string(box.imap.tls ? "imaps://" : "imap://") + box.imap.host + ":" + std::to_string(box.imap.port) +
                 "/INBOX";
    }
    ~ImapSession() { curl_slist_free_all(m_resolve); }

    // UIDs answered by a UID SEARCH.
    std::vector<std::int64_t> search(const std::string& criteria) {
        auto answer = run(m_base, "UID SEARCH " + criteria);
        std::vector<std::int64_t> uids;
        std::istringstream in(answer);
        std::string line;
        while (std::getline(in, line)) {
            // Only untagged "* SEARCH" lines carry UIDs, and 8 is the length of that prefix; a
            // line with no UIDs adds nothing.
            if (line.rfind("* SEARCH", 0) != 0) continue;
            std::istringstream words(line.substr(8));
            std::int64_t uid;
            while (words >> uid) uids.push_back(uid);
        }
        return uids;
    }

    // With no custom command, libcurl fetches the whole message at that UID, and that text becomes
    // the raw input of mime::parse.
    std::string fetch(std::int64_t uid) { return run(m_base + "/;UID=" + std::to_string(uid), ""); }

private:
    // Runs one transfer with the mailbox credentials, limited to the imap and imaps schemes and to
    // 30 s; any libcurl failure, including a body over the 32 MiB cap, throws with libcurl's error
    // text.
    std::string run(const std::string& url, const std::string& command) {
        std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
        if (!c) throw std::runtime_error("curl unavailable");
        std::string body;
        char error[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(c.get(), CURLOPT_RESOLVE, m_resolve);
        curl_easy_setopt(c.get(), CURLOPT_USERNAME, m_box.address.c_str());
        curl_easy_setopt(c.get(), CURLOPT_PASSWORD, m_box.password.c_str());
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collectBytes);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 30000L);
        curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "imap,imaps");
        // Without implicit TLS, CURLUSESSL_TRY upgrades with STARTTLS when the server offers it
        // and otherwise continues in plain text.
        if (!m_box.imap.tls) curl_easy_setopt(c.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        if (!command.empty()) curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, command.c_str());
        auto rc = curl_easy_perform(c.get());
        if (rc != CURLE_OK) throw std::runtime_error(std::string("IMAP: ") + (error[0] ? error : curl_easy_strerror(rc)));
        return body;
    }

    const Mailbox& m_box;
    curl_slist* m_resolve = nullptr;
    std::string m_base;
};

// The ids are collected first, so the SELECT has stepped to its end before loadChannelById runs
// its own queries on the same connection; ids that no longer load are skipped.
std::vector<Channel> enabledMailChannels(store::Connection& db) {
    std::vector<std::int64_t> ids;
    auto st = db.prepare("SELECT id FROM channels WHERE kind = 'email' AND enabled = 1 ORDER BY id");
    while (st.step()) ids.push_back(st.int64(0));
    std::vector<Channel> out;
    for (auto id : ids)
        if (auto c = loadChannelById(db, id)) out.push_back(*c);
    return out;
}

// Answers how many messages deliverInbound took in for one channel. A channel without an address
// or password gets 0 and leaves its state row untouched.
int pollOne(Services& services, const Channel& channel) {
    auto box = mailboxFor(channel, services.secrets);
    if (box.address.empty() || box.password.empty()) return 0;
    auto db = services.db.acquire();
    // The result is empty when the channel has never been polled, and that selects the UNSEEN
    // search below.
    auto lastUid = db->scalarInt("SELECT last_uid FROM channel_mail_state WHERE channel_id = ?", channel.id);
    ImapSession imap(services, box);
    // The first poll takes the unread mail; later polls every message after the last one taken.
    auto uids = lastUid ? imap.search("UID " + std::to_string(*lastUid + 1) + ":*") : imap.search("UNSEEN");
    // High-water mark written back at the end; it starts at the old value, so a poll that finds
    // nothing keeps it.
    std::int64_t newest = lastUid.value_or(0);
    int taken = 0;
    std::size_t handled = 0;
    for (auto uid : uids) {
        if (uid <= lastUid.value_or(0)) continue; // "n:*" answers the newest message even when older
        // Only messages above last_uid are counted. The 51st ends the loop, and because newest has
        // only reached the highest fetched UID, the remainder is searched again next time.
        if (++handled > kMaxMessagesPerPoll) break;
        auto mail = mime::parse(imap.fetch(uid));
        // newest advances before the filters below, so skipped mail (no sender, or mail from this
        // mailbox's own address) is not fetched again.
        newest = std::max(newest, uid);
        // Mail whose sender is the mailbox's own address is not delivered as if a customer had
        // sent it.
        if (mail.fromAddress.empty() || mail.fromAddress == box.address) continue;
        PlatformMessage m;
        // The message key is the Message-ID when there is one, otherwise it is built from the UID,
        // e.g. "uid:1042".
        m.messageKey = mail.messageId.empty() ? "uid:" + std::to_string(uid) : mail.messageId;
        m.user = mail.fromAddress;
        m.userName = mail.fromName;
        // A non-empty subject is put in 【】 brackets on its own line before the body.
        m.text = mail.subject.empty() ? mail.text : "【" + mail.subject + "】\n" + mail.text;
        if (m.text.size() > kMaxTextBytes) m.text.resize(kMaxTextBytes);
        if (m.text.empty()) m.text = "[空邮件]";
        taken += deliverInbound(services, channel, {m});
        // Remember the mail for threading the reply (In-Reply-To / References / subject).
        auto conv = db->scalarText("SELECT id FROM conversations WHERE tenant_id = ? AND channel_id = ? AND client_id = ? "
                                   "AND status <> 'closed' ORDER BY created_at DESC LIMIT 1",
                                   channel.tenantId, channel.id, mail.fromAddress);
        // Only mail with a Message-ID and an open conversation for the sender can be threaded; ON
        // CONFLICT DO NOTHING keeps the first row when the same mail is seen again.
        if (conv && !mail.messageId.empty())
            db->exec("INSERT INTO channel_mail_threads (channel_id, message_id, conversation_id, sender, subject) "
                     "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                     channel.id, mail.messageId, *conv, mail.fromAddress, mail.subject);
    }
    // Reached only when every fetch and delivery succeeded; an exception leaves last_uid at its
    // old value, so the next poll searches the same range again. A successful poll also clears an
    // earlier error.
    db->exec("INSERT INTO channel_mail_state (channel_id, last_uid, polled_at, error) VALUES (?, ?, ?, '') "
             "ON CONFLICT (channel_id) DO UPDATE SET last_uid = excluded.last_uid, polled_at = excluded.polled_at, error = ''",
             channel.id, newest, util::nowUtc());
    return taken;
}

// Keeps an existing "Re:" or "RE:" prefix instead of stacking another one; an empty subject gets a
// fixed default reply subject.
std::string replySubject(const std::string& subject) {
    if (subject.empty()) return "Re: 您的咨询";
    if (subject.size() >= 3 && (subject.rfind("Re:", 0) == 0 || subject.rfind("RE:", 0) == 0)) return subject;
    return "Re: " + subject;
}

} // namespace

Mailbox mailboxFor(const Channel& channel, const core::SecretBox& box) {
    Mailbox m;
    m.address = channel.appId;
    m.password = channel.appSecret(box);
    // TLS stays on unless extra.ssl is present as the JSON bool false; a missing or non-bool value
    // keeps it on.
    const bool ssl = !channel.extra.contains("ssl") || !channel.extra.at("ssl").is_bool() || channel.extra.at("ssl").as_bool();
    auto at = m.address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : m.address.substr(at + 1);
    std::string imap = "imap." + domain, smtp = "smtp." + domain;
    for (const auto& p : kProviders)
        if (domain == p.domain) {
            imap = p.imap;
            smtp = p.smtp;
        }
    if (auto typed = textOf(channel.extra, "imap_host"); !typed.empty()) imap = typed;
    // The second key holds the SMTP server of an e-mail channel; the advanced section may name it too.
    if (auto typed = channel.aesKey(box); !typed.empty()) smtp = typed;
    if (auto typed = textOf(channel.extra, "smtp_host"); !typed.empty()) smtp = typed;
    m.imap = {imap, intOf(channel.extra, "imap_port"), ssl};
    if (!m.imap.port) m.imap.port = ssl ? 993 : 143;
    m.smtp = {smtp, intOf(channel.extra, "smtp_port"), ssl};
    // With ssl off, the SMTP default is 587, which the next line keeps on STARTTLS; a typed 587
    // turns implicit TLS off even when ssl is on.
    if (!m.smtp.port) m.smtp.port = ssl ? 465 : 587;
    if (m.smtp.port == 587) m.smtp.tls = false; // 587 speaks STARTTLS
    return m;
}

// The channel list is read on a connection that is released before polling starts, so pollOne
// acquires its own. Each channel's exception is caught and stored, cut to 500 bytes, and last_uid
// is left as it was.
int pollMailChannels(Services& services) {
    // One poll at a time in this instance (the job and a manual run); instances share no mailbox work
    // because jobs run on the leader only.
    static std::mutex polling;
    std::lock_guard lock(polling);
    std::vector<Channel> channels;
    {
        auto db = services.db.acquire();
        channels = enabledMailChannels(*db);
    }
    int taken = 0;
    for (const auto& c : channels) {
        try {
            taken += pollOne(services, c);
        } catch (const std::exception& e) {
            auto db = services.db.acquire();
            db->exec("INSERT INTO channel_mail_state (channel_id, polled_at, error) VALUES (?, ?, ?) "
                     "ON CONFLICT (channel_id) DO UPDATE SET polled_at = excluded.polled_at, error = excluded.error",
                     c.id, util::nowUtc(), std::string(e.what()).substr(0, 500));
        }
    }
    return taken;
}

// An exception from the guard, DNS or the SMTP layer is returned as text rather than thrown, so
// callers handle every failure through the returned string.
std::string sendMail(Services& services, store::Connection& db, const Channel& channel, const std::string& recipient,
                     const std::string& conversationId, const std::string& content, const std::string& freshSubject) {
    auto box = mailboxFor(channel, services.secrets);
    providers::MailMessage msg;
    msg.from = box.address;
    msg.fromName = channel.name;
    msg.to = {recipient};
    msg.text = content;
    std::optional<std::string> subject;
    // The newest thread row of the conversation (largest rowid) supplies In-Reply-To, References
    // and the subject to reply under.
    if (!conversationId.empty()) {
        auto st = db.prepare("SELECT message_id, subject FROM channel_mail_threads WHERE channel_id = ? AND "
                             "conversation_id = ? ORDER BY rowid DESC LIMIT 1");
        st.bindAll(channel.id, conversationId);
        if (st.step()) {
            msg.inReplyTo = st.text(0);
            msg.references = st.text(0);
            subject = st.text(1);
        }
    }
    // A stored thread always wins. Without one, a given freshSubject is used as it is; otherwise
    // replySubject("") supplies the default reply subject.
    msg.subject = subject || freshSubject.empty() ? replySubject(subject.value_or("")) : freshSubject;
    try {
        providers::MailServer server;
        guardedAddress(services, box.smtp); // refuses addresses the outbound guard forbids
        server.host = box.smtp.host;
        server.port = box.smtp.port;
        server.security = box.smtp.tls ? "tls" : "opportunistic";
        server.username = box.address;
        server.password = box.password;
        server.caFile = services.config.outboundCaFile;
        auto r = providers::smtpSend(server, msg);
        if (!r.ok) return r.detail.empty() ? "发送失败" : r.detail;
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Reads up to 50 queued e-mail rows, oldest first, then claims, sends and settles each one on a
// fresh connection; answers the number sent.
int sendQueuedMail(Services& services) {
    struct Queued {
        std::int64_t id, channelId, tenantId;
        std::string recipient, conversationId, content;
        std::int64_t attempts;
    };
    std::vector<Queued> queue;
    {
        auto db = services.db.acquire();
        auto st = db->prepare("SELECT id, channel_id, tenant_id, recipient, conversation_id, content, attempts "
                              "FROM channel_outbox WHERE kind = 'email' AND status = 'queued' ORDER BY id LIMIT 50");
        while (st.step())
            queue.push_back({st.int64(0), st.int64(1), st.int64(2), st.text(3), st.text(4), st.text(5), st.int64(6)});
    }
    int sent = 0;
    for (const auto& q : queue) {
        auto db = services.db.acquire();
        // Claimed by one sender only, so a reply never goes out twice.
        if (!db->scalarInt("UPDATE channel_outbox SET status = 'sending' WHERE id = ? AND status = 'queued' RETURNING id",
                           q.id))
            continue;
        // A channel that can no longer be loaded fails the row with a fixed reason and counts as
        // an attempt, like any send failure.
        auto channel = loadChannel(*db, q.tenantId, q.channelId);
        const std::string error =
            channel ? sendMail(services, *db, *channel, q.recipient, q.conversationId, q.content) : "渠道已删除";
        if (error.empty()) {
            db->exec("UPDATE channel_outbox SET status = 'sent', attempts = attempts + 1, error = '' WHERE id = ?", q.id);
            ++sent;
        } else {
            // attempts comes from the initial read. A row read with attempts 4 that fails again
            // reaches 5 and becomes failed; below 5 it goes back to queued for a later run.
            db->exec("UPDATE channel_outbox SET status = ?, attempts = attempts + 1, error = ? WHERE id = ?",
                     q.attempts + 1 >= kMaxAttempts ? "failed" : "queued", error.substr(0, 500), q.id);
        }
    }
    return sent;
}

// Both lambdas hold services by reference, so the Services object must outlive the scheduled jobs.
void startMailJobs(Services& services) {
    services.jobs.add("channels.mail-poll", jobs::Schedule::every(std::chrono::seconds(60)),
                      [&services](jobs::TimePoint) { pollMailChannels(services); });
    services.jobs.add("channels.mail-send", jobs::Schedule::every(std::chrono::seconds(5)),
                      [&services](jobs::TimePoint) { sendQueuedMail(services); });
}

} // namespace qvo::channels
