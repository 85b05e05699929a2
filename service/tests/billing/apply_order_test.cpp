// Applying plans, packs and paid orders to a tenant: expiry arithmetic, lifetime, the one free trial,
// pack credit, re-enabling, and repeated payment notices.
#include "billing/apply_order.h"
#include "store/migrations.h"
#include "support/test_database.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qvo::test {
namespace {

using billing::applyGrant;
using billing::applyPaidOrder;
using billing::Grant;
using billing::GrantError;

// Parses "YYYY-MM-DDTHH:MM:SS" as UTC. timegm reads the fields without the local time zone, so the
// expected strings do not depend on the machine's zone. Fields the format leaves out stay zero
// from the value-initialised struct.
std::time_t at(const char* text) {
    std::tm parts{};
    strptime(text, "%Y-%m-%dT%H:%M:%S", &parts);
    return timegm(&parts);
}

// Each test gets its own database in a temporary directory named by process id and test name, so
// parallel runs and consecutive tests never share state. Migrations run before tenant 7 is
// inserted as pending.
class ApplyOrder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("qvo-apply-order-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        database = std::make_unique<TestDatabase>(dir);
        db = std::make_unique<store::Connection>(database->location());
        store::applyMigrations(*db, store::embeddedMigrations());
        // The tenant starts as pending so the tests can see a grant switch it to enabled, or leave
        // it alone on refusal.
        db->exec("INSERT INTO tenants (id, name, status) VALUES (7, 'T', 'pending')");
    }
    void TearDown() override {
        // The connection is closed before the database object and the directory go away.
        db.reset();
        database.reset();
        std::filesystem::remove_all(dir);
    }
    // Dereferences the result, so tenant 7 must still exist.
    std::string status() { return *db->scalarText("SELECT status FROM tenants WHERE id = 7"); }
    // Empty both when no subscription row exists and, as the lifetime test expects, when expire_at
    // is NULL.
    std::optional<std::string> expiry() {
        return db->scalarText("SELECT expire_at FROM subscriptions WHERE tenant_id = 7");
    }

    std::filesystem::path dir;
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<store::Connection> db;
};

// Grants are written as plan code, month count and lifetime flag.
TEST_F(ApplyOrder, ExpiryExtendsFromTheLaterOfNowAndTheCurrentExpiry) {
    auto now = at("2027-01-31T10:00:00");
    auto r = applyGrant(*db, 7, {"standard", 1, false}, now);
    // One calendar month from 31 January ends on the last day of February.
    EXPECT_EQ(r.expireAt, "2027-02-28T10:00:00");
    // The first grant enables the pending tenant.
    EXPECT_EQ(status(), "enabled");

    // Renewing before expiry adds to the current expiry, not to today.
    r = applyGrant(*db, 7, {"standard", 12, false}, at("2027-02-01T00:00:00"));
    EXPECT_EQ(r.expireAt, "2028-02-28T10:00:00");

    // Renewing long after expiry counts from today; a downgrade switches the plan at once.
    r = applyGrant(*db, 7, {"pro", 3, false}, at("2029-05-10T08:00:00"));
    EXPECT_EQ(r.planCode, "pro");
    EXPECT_EQ(r.expireAt, "2029-08-10T08:00:00");
}

TEST_F(ApplyOrder, LifetimeHasNoExpiryAndLeavingItStartsToday) {
    auto r = applyGrant(*db, 7, {"pro", 1, true}, at("2027-01-01T00:00:00"));
    // A lifetime grant leaves expireAt empty and the stored expiry NULL.
    EXPECT_FALSE(r.expireAt);
    EXPECT_EQ(expiry(), std::nullopt);
    // A dated grant of the same plan on top of a lifetime one is refused.
    EXPECT_THROW(applyGrant(*db, 7, {"pro", 1, false}, at("2027-02-01T00:00:00")), GrantError);
    r = applyGrant(*db, 7, {"enterprise", 1, false}, at("2027-02-01T00:00:00"));
    // A different plan leaves lifetime and counts from the grant time: 2027-02-01 + 1 month =
    // 2027-03-01.
    EXPECT_EQ(r.expireAt, "2027-03-01T00:00:00");
}

TEST_F(ApplyOrder, FreeTrialOnlyOnce) {
    auto r = applyGrant(*db, 7, {"free", 1, false}, at("2027-01-01T00:00:00"));
    // The free trial lasts 30 days, not a calendar month: 2027-01-01 + 30 days is 2027-01-31,
    // where a month would give 2027-02-01.
    EXPECT_EQ(r.expireAt, "2027-01-31T00:00:00");
    EXPECT_EQ(status(), "enabled");
    // The trial is refused a second time even after the first one has run out.
    EXPECT_THROW(applyGrant(*db, 7, {"free", 1, false}, at("2027-03-01T00:00:00")), GrantError);
    // The refused second trial changed nothing.
    EXPECT_EQ(expiry(), "2027-01-31T00:00:00");
}

// Packs take 0 months, which a plan refuses. They add to the session credit without touching plan
// or expiry.
TEST_F(ApplyOrder, PacksAddCreditAndKeepPlanAndExpiry) {
    applyGrant(*db, 7, {"standard", 1, false}, at("2027-01-01T00:00:00"));
    auto r = applyGrant(*db, 7, {"pack_1k", 0, false}, at("2027-01-05T00:00:00"));
    r = applyGrant(*db, 7, {"pack_10k", 0, false}, at("2027-01-06T00:00:00"));
    EXPECT_TRUE(r.pack);
    // pack_1k plus pack_10k gives 1000 + 10000 = 11000.
    EXPECT_EQ(r.sessionCredit, 11000);
    EXPECT_EQ(r.planCode, "standard");
    // The expiry still comes from the standard grant: 2027-01-01 + 1 month.
    EXPECT_EQ(r.expireAt, "2027-02-01T00:00:00");
}

TEST_F(ApplyOrder, RefusesUnknownItemsAndBadDurations) {
    EXPECT_THROW(applyGrant(*db, 7, {"nope", 1, false}, at("2027-01-01T00:00:00")), GrantError);
    EXPECT_THROW(applyGrant(*db, 7, {"standard", 0, false}, at("2027-01-01T00:00:00")), GrantError);
    EXPECT_THROW(applyGrant(*db, 99, {"standard", 1, false}, at("2027-01-01T00:00:00")), GrantError);
    EXPECT_EQ(status(), "pending");
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM subscriptions"), 0);
}

TEST_F(ApplyOrder, PaymentReenablesOnlyATenantThatLapsed) {
    applyGrant(*db, 7, {"standard", 1, false}, at("2027-01-01T00:00:00"));
    // These two updates mimic the expiry check: disabled, with the subscription marked as disabled
    // by expiry.
    db->exec("UPDATE tenants SET status = 'disabled' WHERE id = 7");
    db->exec("UPDATE subscriptions SET disabled_by_expiry = 1 WHERE tenant_id = 7");
    applyGrant(*db, 7, {"standard", 1, false}, at("2027-03-01T00:00:00"));
    EXPECT_EQ(status(), "enabled");

    // Disabled by the platform: a renewal extends the plan but does not lift the suspension.
    db->exec("UPDATE tenants SET status = 'disabled' WHERE id = 7");
    // This time only the tenant status is changed, so the grant extends the plan and the tenant
    // stays disabled.
    applyGrant(*db, 7, {"standard", 1, false}, at("2027-03-02T00:00:00"));
    EXPECT_EQ(status(), "disabled");
}

// A stored order for three months, 29700, is applied from its payment notice. The second notice
// for it, and a notice for an unknown order number, both return nothing.
TEST_F(ApplyOrder, PaidOrderAppliesOnceAndRepeatedNoticesChangeNothing) {
    db->exec("INSERT INTO payment_orders (tenant_id, order_no, kind, plan_code, plan_name, months, amount, channel, "
             "created_at) VALUES (7, 'P1', 'plan', 'standard', '标准版', 3, 29700, 'wxpay', '2027-01-01T00:00:00')");
    auto r = applyPaidOrder(*db, "P1", "T-1", at("2027-01-01T00:05:00"));
    ASSERT_TRUE(r);
    // Three months count from the payment time, 00:05, not from the order's created_at.
    EXPECT_EQ(r->expireAt, "2027-04-01T00:05:00");
    EXPECT_FALSE(applyPaidOrder(*db, "P1", "T-1", at("2027-01-02T00:00:00")));
    EXPECT_FALSE(applyPaidOrder(*db, "missing", "T-2", at("2027-01-02T00:00:00")));
    EXPECT_EQ(expiry(), "2027-04-01T00:05:00");
    // The first notice marks the order paid and records its trade number; the repeat leaves both
    // as they were.
    EXPECT_EQ(db->scalarText("SELECT status FROM payment_orders WHERE order_no = 'P1'"), "paid");
    EXPECT_EQ(db->scalarText("SELECT trade_no FROM payment_orders WHERE order_no = 'P1'"), "T-1");
}

} // namespace
} // namespace qvo::test
