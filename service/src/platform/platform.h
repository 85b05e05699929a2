#pragma once
// What other domains ask the platform about a tenant, and the reseller steps the order road calls.
#include "store/database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qvo::platform {

// Flags of the console frame: the tenant is a reseller; the payment settings page is offered to it.
struct TenantFlags {
    bool isChannel = false;
    bool paySettingsVisible = false;
};
TenantFlags tenantFlags(store::Connection& db, std::int64_t tenantId);

// Binds a newly registered tenant to the reseller whose phone number was given at registration (the
// contact phone of the reseller tenant or the mobile of one of its administrators). Returns the
// reseller's tenant id, or nothing when the phone names no reseller (then nothing is bound).
std::optional<std::int64_t> bindToReseller(store::Connection& db, std::int64_t subTenantId, const std::string& phone);

// The reseller of a tenant, if it was brought in by one.
std::optional<std::int64_t> resellerOf(store::Connection& db, std::int64_t tenantId);

// What a tenant pays for a list price (fen): the list price, or for a reseller's sub-tenant the
// price at the reseller's discount, rounded to the fen.
std::int64_t priceFor(store::Connection& db, std::int64_t tenantId, std::int64_t listPrice);

// A paid order of a tenant, as the payment step knows it.
struct PaidOrder {
    std::string orderNo;
    std::int64_t tenantId = 0;
    std::string planCode;
    std::int64_t originalAmount = 0; // list price, fen
    std::int64_t paidAmount = 0;     // what was paid, fen
};

// Books the reseller's commission on a paid order of one of its sub-tenants: paid amount × the
// reseller's commission rate, added to its balance. Once per order number: a repeated payment notice
// books nothing. Returns the commission booked now (0 when none or already booked). Call it inside
// the transaction that marks the order paid.
std::int64_t bookCommission(store::Connection& db, const PaidOrder& order);

// Makes a tenant a reseller (with the default rates) when it is not one yet.
void ensureReseller(store::Connection& db, std::int64_t tenantId);

} // namespace qvo::platform
