#include "crm/routes.h"

#include "crm/clock.h"
#include "crm/customers.h"
#include "crm/deals.h"
#include "crm/tickets.h"
#include "services.h"

#include <iostream>
#include <mutex>

namespace qvo::crm {

namespace {

// One per service instance: what to undo when it stops.
struct Running {
    std::mutex mutex;
    Services* services = nullptr;
    std::vector<std::uint64_t> subscriptions;
};

std::string text(const boost::json::object& data, const char* key) {
    auto* v = data.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Phone numbers and e-mail addresses join the customer that has them. Contacts the customer already has
// are skipped without a write, so an ordinary message costs reads only.
void linkContacts(store::Connection& db, std::int64_t tenantId, const std::string& sid, std::int64_t customer,
                  const Contacts& contacts) {
    auto link = [&](const char* kind, const std::string& value) {
        if (identityOwner(db, tenantId, kind, 0, value) == customer) return;
        if (auto joined = linkContact(db, tenantId, sid, kind, value)) customer = *joined;
    };
    for (const auto& p : contacts.phones) link("phone", p);
    for (const auto& m : contacts.emails) link("email", m);
}

// What a message needs to know of its conversation's customer, in one read: the customer, when it was last
// seen, and the phone number the conversation carries (given on the chat page, or checked by SMS) unless
// the customer has it already.
struct MessageCustomer {
    std::int64_t id = 0;
    std::string lastSeenAt;
    std::string newPhone;
};

std::optional<MessageCustomer> messageCustomer(store::Connection& db, std::int64_t tenantId, const std::string& sid) {
    auto st = db.prepare(
        "SELECT s.customer_id, c.last_seen_at, CASE WHEN EXISTS (SELECT 1 FROM customer_identities i "
        "WHERE i.tenant_id = s.tenant_id AND i.kind = 'phone' AND i.channel_id = 0 AND i.user_ref = v.customer_phone "
        "AND i.customer_id = s.customer_id) THEN '' ELSE v.customer_phone END "
        "FROM customer_sessions s JOIN customers c ON c.id = s.customer_id AND c.tenant_id = s.tenant_id "
        "JOIN conversations v ON v.id = s.conversation_id AND v.tenant_id = s.tenant_id "
        "WHERE s.conversation_id = ? AND s.tenant_id = ?");
    st.bindAll(sid, tenantId);
    if (!st.step()) return std::nullopt;
    return MessageCustomer{st.int64(0), st.text(1), st.text(2)};
}

// The last-seen time is kept to the minute: one write per customer per minute, not one per message.
constexpr long long kLastSeenStepSeconds = 60;

// A conversation that opened is attached to its customer; contacts the customer gives join the customer
// that has them.
void subscribe(Running& r, Services& services) {
    auto attach = [&services](store::Connection& db, std::int64_t tenantId, const std::string& sid,
                              const std::string& content) {
        auto customer = customerOfSession(db, tenantId, sid);
        if (!customer) return;
        auto contacts = contactsIn(content);
        if (auto phone = db.scalarText("SELECT customer_phone FROM conversations WHERE id = ? AND tenant_id = ?", sid,
                                       tenantId);
            phone && !phone->empty())
            contacts.phones.insert(contacts.phones.begin(), *phone);
        linkContacts(db, tenantId, sid, *customer, contacts);
    };
    r.subscriptions.push_back(services.events.subscribe("session.created", [&services, attach](const events::Event& e) {
        auto db = services.db.acquire();
        attach(*db, e.tenantId, text(e.data, "session_id"), "");
    }));
    r.subscriptions.push_back(services.events.subscribe("message.received", [&services, attach](const events::Event& e) {
        const auto sid = text(e.data, "session_id");
        const auto content = text(e.data, "content");
        auto db = services.db.acquire();
        auto customer = messageCustomer(*db, e.tenantId, sid);
        if (!customer) return attach(*db, e.tenantId, sid, content);
        if (customer->lastSeenAt < nowText(services, -kLastSeenStepSeconds))
            db->exec("UPDATE customers SET last_seen_at = ? WHERE id = ? AND tenant_id = ?", nowText(services),
                     customer->id, e.tenantId);
        auto contacts = contactsIn(content);
        if (!customer->newPhone.empty()) contacts.phones.insert(contacts.phones.begin(), customer->newPhone);
        linkContacts(*db, e.tenantId, sid, customer->id, contacts);
    }));
}

void start(Running& r, Services& services) {
    std::lock_guard lock(r.mutex);
    r.services = &services;
    subscribe(r, services);
    scheduleDealReminders(services);
    services.jobs.add("ticket-sla", jobs::Schedule::every(std::chrono::seconds(60)), [&services](jobs::TimePoint now) {
        auto db = services.db.acquire();
        remindOverdueTickets(services, *db, util::formatUtc(std::chrono::system_clock::to_time_t(now)));
    });
}

void stop(Running& r) {
    std::lock_guard lock(r.mutex);
    if (!r.services) return;
    for (auto id : r.subscriptions) r.services->events.unsubscribe(id);
    r.subscriptions.clear();
    r.services = nullptr;
}

} // namespace

void registerRoutes(Registry& registry) {
    registry.addRoutes(customerRoutes());
    registry.addRoutes(ticketRoutes());
    registry.addRoutes(dealRoutes());
    registry.addRoutes(replyAidRoutes());
    registry.addRoutes(noticeRoutes());
    auto state = std::make_shared<Running>();
    registry.onStart([state](Services& services) { start(*state, services); });
    registry.onStop([state] { stop(*state); });
}

} // namespace qvo::crm
