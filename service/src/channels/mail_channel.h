#pragma once
// The e-mail channel: the mailbox is polled over IMAP (new mail enters the conversation engine, one
// conversation per sender), and replies queued for it are sent over SMTP with the thread's headers.
#include "channels/channel.h"

#include <string>

namespace qvo {
struct Services;
}
namespace qvo::core {
class SecretBox;
}
namespace qvo::store {
class Connection;
}

namespace qvo::channels {

struct MailEndpoint {
    std::string host;
    int port = 0;
    bool tls = true;  // implicit TLS (993 / 465); otherwise STARTTLS when offered
};

struct Mailbox {
    std::string address;
    std::string password;
    MailEndpoint imap;
    MailEndpoint smtp;
};

// The servers of the mailbox: typed ones first, else those of common providers derived from the
// address' domain, else imap./smtp. + the domain.
Mailbox mailboxFor(const Channel& channel, const core::SecretBox& box);

// One poll of every enabled e-mail channel (and sending of their queued replies). Answers the number
// of messages taken in. Errors of one mailbox are recorded in channel_mail_state and do not stop others.
int pollMailChannels(Services& services);
// Sends one message from the channel's mailbox over SMTP now, threaded to the conversation's last mail
// when there is one (else under `freshSubject`, when given). Answers the reason it failed, empty when
// the server took it.
std::string sendMail(Services& services, store::Connection& db, const Channel& channel, const std::string& recipient,
                     const std::string& conversationId, const std::string& content,
                     const std::string& freshSubject = {});

// Sends the queued e-mail replies; answers how many went out.
int sendQueuedMail(Services& services);

// Adds the polling (every 60 s) and sending (every 5 s) jobs.
void startMailJobs(Services& services);

} // namespace qvo::channels
