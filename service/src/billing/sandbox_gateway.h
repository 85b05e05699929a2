#pragma once
// The sandbox gateway's answers to merchant calls: it knows the test merchants it issued (the
// platform's sandbox credentials), checks a signed trade query the way the provider's server would,
// records what it was asked, and answers with a reply signed with its own key.
#include "billing/pay_providers.h"
#include "store/database.h"

#include <string>

namespace qvo {
struct Services;
}

namespace qvo::billing {

struct GatewayAnswer {
    bool accepted = false; // the merchant is known and the query's signature is valid
    std::string message;   // why not, in the words shown to the user
    std::string reply;     // when accepted: "no such trade" as a notification signed by the gateway
};

GatewayAnswer sandboxQuery(Services& services, store::Connection& db, const PayProvider& provider,
                           const Fields& query, const std::string& orderNo);

} // namespace qvo::billing
