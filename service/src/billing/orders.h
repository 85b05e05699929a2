#pragma once
// Plan and pack orders: created and priced by the service, paid through a payment channel's provider
// into the platform's own merchant account, confirmed only by a notification that the platform's keys
// verify and whose amount matches the order.
#include "billing/apply_order.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo {
struct Services;
}
namespace qvo::http {
class RequestContext;
}

namespace qvo::billing {

struct OrderRequest {
    std::string code;          // plan or pack code
    int months = 1;
    bool lifetime = false;
    std::string channel;       // payment channel code
    std::string clientType = "web";
    bool withPollSecret = false; // registration: the browser polls with a one-time secret
};

struct CreatedOrder {
    boost::json::object order;     // Payment order
    bool paid = false;             // nothing to pay: already applied
    boost::json::object payParams; // when not paid
    std::string pollSecret;        // when asked for
    std::optional<ApplyResult> applied;
};

// Prices and stores the order; a free order (the trial) is applied at once. Throws http errors (400
// for what cannot be bought, a channel that is not available).
CreatedOrder createOrder(http::RequestContext& ctx, std::int64_t tenantId, const OrderRequest& request);

// Payment parameters for a pending order of the tenant (paying it again from the member center).
boost::json::object payParamsFor(http::RequestContext& ctx, const boost::json::object& order);

boost::json::object orderJson(const boost::json::object& row);

// The channels the platform collects plan payments with (merchant complete and enabled).
boost::json::array platformChannels(Services& services, store::Connection& db);
// The platform's merchant credentials of a channel, opened; empty when none. With the sandbox on,
// a channel without credentials gets sandbox test credentials on first use.
boost::json::object platformMerchant(Services& services, store::Connection& db, const std::string& channel);

// Handles a payment notification for a channel: true when it verified (also when the order was
// already paid), false when it was refused.
bool handleNotification(Services& services, store::Connection& db, const std::string& channel, std::string_view body,
                        std::string& why);

std::time_t nowOf(Services& services);

// The tenant's master payment switch (tenant 0: the platform's); on unless switched off.
bool paymentsSwitchedOn(store::Connection& db, std::int64_t tenantId);

} // namespace qvo::billing
