/*
 * Builds addresses for outside callers. publicBase prefers the configured public URL with trailing
 * slashes removed, else the request's Host, with https only when X-Forwarded-Proto is exactly
 * "https". It is empty when neither exists, and the URL builders append channel paths to that
 * base.
 */
#include "channels/public_base.h"

#include "http/request_context.h"
#include "services.h"

namespace qvo::channels {

std::string publicBase(http::RequestContext& ctx) {
    std::string configured = ctx.services.config.publicUrl;
    while (!configured.empty() && configured.back() == '/') configured.pop_back();
    if (!configured.empty()) return configured;
    std::string host = ctx.header("Host");
    if (host.empty()) return {};
    return (ctx.header("X-Forwarded-Proto") == "https" ? "https://" : "http://") + host;
}

std::string callbackUrl(const std::string& base, std::int64_t channelId) {
    return base + "/api/channels/" + std::to_string(channelId) + "/callback";
}

std::string relayUrl(const std::string& base, std::int64_t channelId) {
    return base + "/api/channels/" + std::to_string(channelId) + "/email/relay";
}

} // namespace qvo::channels
