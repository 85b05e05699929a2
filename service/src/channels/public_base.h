#pragma once
// The address at which outside parties reach this service: the public-address setting, else the
// address the caller used. Callback addresses and embed snippets are built from it.
#include <cstdint>
#include <string>

namespace qvo::http {
class RequestContext;
}

namespace qvo::channels {

std::string publicBase(http::RequestContext& ctx);
std::string callbackUrl(const std::string& base, std::int64_t channelId);
// Where mail gateways (Mailgun, Cloudflare Email Routing …) forward an e-mail channel's mail.
std::string relayUrl(const std::string& base, std::int64_t channelId);

} // namespace qvo::channels
