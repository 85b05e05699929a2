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

// The phone number the conversation carries (given on the chat page, or checked by SMS) and those written in
// the text join the customer that has them.
void linkContacts(store::Connection& db, std::int64_t tenantId, const std::string& sid, const std::string& text) {
    auto contacts = contactsIn(text);
    if (auto phone = db.scalarText("SELECT customer_phone FROM conversations WHERE id = ? AND tenant_id = ?", sid,
                                   tenantId);
        phone && !phone->empty())
        contacts.phones.insert(contacts.phones.begin(), *phone);
    for (const auto& p : contacts.phones) linkContact(db, tenantId, sid, "phone", p);
    for (const auto& m : contacts.emails) linkContact(db, tenantId, sid, "email", m);
}

// A conversation that opened is attached to its customer; contacts the customer gives join the customer
// that has them.
void subscribe(Running& r, Services& services) {
    r.subscriptions.push_back(services.events.subscribe("session.created", [&services](const events::Event& e) {
        const auto sid = text(e.data, "session_id");
        auto db = services.db.acquire();
        if (customerOfSession(*db, e.tenantId, sid)) linkContacts(*db, e.tenantId, sid, "");
    }));
    r.subscriptions.push_back(services.events.subscribe("message.received", [&services](const events::Event& e) {
        const auto sid = text(e.data, "session_id");
        auto db = services.db.acquire();
        auto customer = customerOfSession(*db, e.tenantId, sid);
        if (!customer) return;
        db->exec("UPDATE customers SET last_seen_at = ? WHERE id = ? AND tenant_id = ?", nowText(services), *customer,
                 e.tenantId);
        linkContacts(*db, e.tenantId, sid, text(e.data, "content"));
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
