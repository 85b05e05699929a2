#pragma once
// Who is calling the open interface, and whether the call may go ahead.
//
// Two schemes, both starting from X-App-Id (a production or a sandbox credential):
// - header scheme: X-App-Secret carries the secret; its SHA-256 is compared with the stored hash in
//   constant time.
// - signed scheme: X-Timestamp (unix seconds), X-Nonce (8–64 characters) and X-Signature = hex
//   HMAC-SHA256(secret, METHOD "\n" TARGET "\n" TIMESTAMP "\n" NONCE "\n" hex SHA-256(body)), TARGET being
//   the path with its query string as sent. The timestamp must lie within ±5 minutes and a nonce is
//   accepted once (the cache lives in the store, so every instance of a cluster shares it).
// Then the credential must be enabled, under its per-second rate and its daily quota (429 with
// Retry-After otherwise); an accepted call is counted on the credential's day.
#include "http/request_context.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <variant>

namespace qvo::openapi {

inline constexpr long long kWindowSec = 300;

struct Caller {
    std::int64_t tenantId = 0;
    std::int64_t appRowId = 0;
    std::string credential; // the X-App-Id value
    bool sandbox = false;
    int qpsLimit = 10;
    std::int64_t dayLimit = 10000;
};

// A refusal with the status, the detail and, for 429, the seconds to wait.
struct Refusal {
    unsigned status = 401;
    std::string detail;
    long long retryAfter = 0;
};

std::string stringToSign(std::string_view method, std::string_view target, std::string_view timestamp,
                         std::string_view nonce, std::string_view body);
std::string sign(std::string_view secret, std::string_view method, std::string_view target,
                 std::string_view timestamp, std::string_view nonce, std::string_view body);

// Per-credential token buckets of one instance (the per-second rate).
class RateLimiter {
public:
    // False when the credential has used its requests of the current second.
    bool take(const std::string& credential, int perSecond);

private:
    struct Bucket {
        double tokens = 0;
        double last = -1;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

// The caller of a credential row (production or sandbox), without checking any secret.
std::optional<Caller> callerOf(store::Connection& db, std::string_view credential);

// Checks the request's credentials (either scheme); the refusal when they do not hold.
std::variant<Caller, Refusal> authenticate(http::RequestContext& ctx, std::time_t now);

// Rate and quota for a caller that proved who it is; counts the call when admitted.
std::optional<Refusal> admit(store::Connection& db, RateLimiter& limiter, const Caller& caller, std::time_t now);

} // namespace qvo::openapi
