#pragma once
// Making a purchase effective for a tenant: a paid plan order, a pack order or a grant the platform
// gives by hand. Everything here runs on the caller's connection and inside one transaction, so a
// payment notice and the change it causes are stored together or not at all.
//
// Rules:
// - a plan for N months: expiry = max(now, current expiry) + N calendar months, the plan becomes the
//   tenant's plan (an upgrade or a downgrade takes effect at once);
// - a lifetime plan: no expiry;
// - the free plan: a 30-day trial, once per tenant;
// - a pack: adds its conversations to the tenant's credit; plan and expiry stay;
// - a pending tenant, or one the expiry job disabled, becomes enabled by a plan (a tenant the platform
//   disabled by hand stays disabled).
#include "store/database.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvo::billing {

inline constexpr const char* kFreePlanCode = "free";
inline constexpr int kTrialDays = 30;

// A grant that cannot be applied (unknown plan or pack, a second free trial, a bad duration). The
// message is fit to show to the user.
class GrantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Grant {
    std::string code;      // plan code or pack code
    int months = 0;        // plan duration; ignored for lifetime, the free trial and packs
    bool lifetime = false; // plans only
};

struct ApplyResult {
    std::string planCode;                 // the tenant's plan afterwards
    std::optional<std::string> expireAt;  // afterwards; empty: never expires
    std::int64_t sessionCredit = 0;       // pack conversations left afterwards
    bool pack = false;                    // the grant was a conversation pack
};

// Applies a grant to a tenant. Throws GrantError when it cannot apply.
ApplyResult applyGrant(store::Connection& db, std::int64_t tenantId, const Grant& grant, std::time_t now);

// Marks a pending order paid (with the provider's transaction number) and applies it. Returns nothing
// when the order does not exist or is no longer pending (a repeated notice changes nothing). Throws
// GrantError when the order's plan or pack cannot be applied (the order then stays pending).
std::optional<ApplyResult> applyPaidOrder(store::Connection& db, const std::string& orderNo,
                                          const std::string& tradeNo, std::time_t now);

// The date N calendar months after `from` (UTC), the day clamped to the target month's length.
std::time_t addMonths(std::time_t from, int months);

} // namespace qvo::billing
