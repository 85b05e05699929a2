#pragma once
// Webhook deliveries: every domain event of a tenant becomes one delivery per subscribed, active callback
// (written by the bus subscriber, so publishing stays quick), sent by a job through the outbound guard,
// signed, retried with backoff under one delivery id, and after too many consecutive failures the callback
// is stopped with a reason.
//
// Signing: X-Quelvo-Signature is "sha256=" + hex HMAC-SHA256(secret, timestamp + "." + body); while a
// replaced secret is still in its rotation window a second "sha256=…" for the old secret follows, comma
// separated, so receivers can switch keys without losing deliveries.
#include "events/event_bus.h"

#include <boost/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::webhooks {

inline constexpr int kDefaultRetries = 3;      // retries when a callback says 0
inline constexpr int kDefaultTimeoutSec = 10;  // time-out when a callback says 0
inline constexpr int kDisableAfter = 10;       // consecutive failed attempts that stop a callback
inline constexpr long long kRotationWindowSec = 24 * 3600;
inline constexpr const char* kTestEvent = "webhook.test";

// The events a callback can subscribe to: code and label.
const std::vector<std::pair<std::string, std::string>>& eventCatalog();

std::string signature(std::string_view secret, std::string_view timestamp, std::string_view body);
// The header value for every secret given (the current one first).
std::string signatureHeader(const std::vector<std::string>& secrets, std::string_view timestamp,
                            std::string_view body);

// "Now" of deliveries: the job runner's clock, so tests move time for backoff instead of waiting.
std::time_t now(const Services& services);

// Writes a pending delivery for every active callback of the event's tenant that subscribed to it.
void enqueue(Services& services, const events::Event& event);

// Sends every delivery that is due; answers how many were attempted. Blocks on the calls.
int deliverDue(Services& services);

// Sends one delivery row now (one attempt, no automatic retry) and answers it as the logs show it.
boost::json::object deliverOnce(Services& services, std::int64_t tenantId, std::int64_t rowId);

// A new delivery row for the callback (a test ping or a re-delivery that keeps `deliveryId`).
std::int64_t addDelivery(store::Connection& db, std::int64_t tenantId, std::int64_t webhookId,
                         const std::string& deliveryId, const std::string& event, const std::string& payload,
                         std::time_t at);

// The body a receiver gets.
std::string payloadFor(const std::string& deliveryId, const std::string& event, std::int64_t tenantId,
                       const boost::json::object& data, std::time_t at);
std::string newDeliveryId();

// A delivery row as the logs show it.
boost::json::object deliveryJson(store::Connection& db, std::int64_t tenantId, std::int64_t rowId);

} // namespace qvo::webhooks
