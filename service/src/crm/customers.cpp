/*
 * Keeps one customer record per person and ties each conversation to it through identities: a web
 * client id, a platform user id within its channel, an e-mail sender, or a phone or e-mail found
 * later in the text. customerOfSession is the entry point; it links a conversation the first time
 * it is seen, reusing the customer that owns the matching identity or creating a new one.
 * linkContact builds on it and hands over to mergeCustomers when the contact already belongs to
 * someone else, and unlinkIdentity reverses part of a merge by moving one identity and its
 * conversations to a fresh customer. Every statement filters by tenant, and each multi-step change
 * runs inside db.transaction. After links change, refreshStage moves a customer from the 'new'
 * stage to 'repeated'.
 */
#include "crm/customers.h"

#include "http/error.h"
#include "util/time.h"

#include <algorithm>
#include <regex>
#include <set>

namespace qvo::crm {
namespace json = boost::json;

namespace {

// Both seen times start at the given time. Phone, e-mail, tags and stage are not set here, so they
// come from the table.
std::int64_t newCustomer(store::Connection& db, std::int64_t tenantId, const std::string& name,
                         const std::string& seenAt) {
    return *db.scalarInt("INSERT INTO customers (tenant_id, name, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?) "
                         "RETURNING id",
                         tenantId, name, seenAt, seenAt);
}

// Tenant-wide kinds (web client, e-mail, phone) are stored with channel 0; source records where
// the identity came from.
std::int64_t addIdentity(store::Connection& db, std::int64_t tenantId, std::int64_t customerId, const std::string& kind,
                         const std::string& source, std::int64_t channelId, const std::string& ref) {
    return *db.scalarInt("INSERT INTO customer_identities (tenant_id, customer_id, kind, source, channel_id, user_ref) "
                         "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                         tenantId, customerId, kind, source, channelId, ref);
}

// A customer seen in more than one conversation is a returning one unless someone set another stage.
void refreshStage(store::Connection& db, std::int64_t tenantId, std::int64_t customerId) {
    // Only 'new' is promoted. 'member', 'lost' or a stage already set by hand stays, even with
    // many conversations.
    db.exec("UPDATE customers SET lifecycle = 'repeated' WHERE id = ? AND tenant_id = ? AND lifecycle = 'new' "
            "AND (SELECT COUNT(*) FROM customer_sessions s WHERE s.customer_id = customers.id) > 1",
            customerId, tenantId);
}

// Writes the JSON array text that tagsOf reads back.
void writeTags(store::Connection& db, std::int64_t tenantId, std::int64_t customerId,
               const std::vector<std::string>& tags) {
    json::array arr;
    for (const auto& t : tags) arr.emplace_back(t);
    db.exec("UPDATE customers SET tags = ? WHERE id = ? AND tenant_id = ?", json::serialize(arr), customerId, tenantId);
}

bool customerExists(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    return db.scalarInt("SELECT 1 FROM customers WHERE id = ? AND tenant_id = ?", id, tenantId).has_value();
}

} // namespace

// The key is tenant, kind, channel and ref, so a platform user id matches only within its channel,
// while contacts and web clients pass channel 0.
std::optional<std::int64_t> identityOwner(store::Connection& db, std::int64_t tenantId, const std::string& kind,
                                          std::int64_t channelId, const std::string& ref) {
    return db.scalarInt("SELECT customer_id FROM customer_identities WHERE tenant_id = ? AND kind = ? "
                        "AND channel_id = ? AND user_ref = ?",
                        tenantId, kind, channelId, ref);
}


// A missing customer, unparsable text or a non-array all give an empty list; entries that are not
// strings are skipped.
std::vector<std::string> tagsOf(store::Connection& db, std::int64_t tenantId, std::int64_t customerId) {
    std::vector<std::string> tags;
    auto text = db.scalarText("SELECT tags FROM customers WHERE id = ? AND tenant_id = ?", customerId, tenantId);
    if (!text) return tags;
    boost::system::error_code ec;
    auto v = json::parse(*text, ec);
    if (ec || !v.is_array()) return tags;
    for (const auto& t : v.as_array())
        if (t.is_string()) tags.emplace_back(t.as_string());
    return tags;
}

// The four stages the customer center accepts; 'new' and 'repeated' are also set automatically.
bool isLifecycle(const std::string& value) {
    return value == "new" || value == "repeated" || value == "member" || value == "lost";
}

std::optional<std::int64_t> customerOfSession(store::Connection& db, std::int64_t tenantId,
                                              const std::string& sessionId) {
    // Known conversations (every message after the first) are answered by one read, without the write lock.
    if (auto id = db.scalarInt("SELECT customer_id FROM customer_sessions WHERE conversation_id = ? AND tenant_id = ?",
                               sessionId, tenantId))
        return id;
    // The read is repeated inside the transaction because another request may link the same
    // conversation between the first read and this point.
    return db.transaction([&]() -> std::optional<std::int64_t> {
        if (auto id = db.scalarInt("SELECT customer_id FROM customer_sessions WHERE conversation_id = ? AND tenant_id = ?",
                                   sessionId, tenantId))
            return id;
        auto st = db.prepare("SELECT client_id, source, channel_id, customer_name, created_at FROM conversations "
                             "WHERE id = ? AND tenant_id = ?");
        st.bindAll(sessionId, tenantId);
        // For an unknown conversation nothing is written and no customer is returned.
        if (!st.step()) return std::nullopt;
        const std::string clientId = st.text(0), source = st.text(1), name = st.text(3), createdAt = st.text(4);
        const std::int64_t channelId = st.int64(2);
        // Web visitors keep one client id across the tenant's sites; a platform user id is only unique
        // within its channel; an e-mail sender is the same address wherever it appears. Conversations
        // from platforms have ids "kind:channel:…", web ones have no colon.
        const bool web = sessionId.find(':') == std::string::npos;
        const bool mail = !web && source == "email";
        // Kind and channel are chosen here. An id with no colon gives kind 'client' on channel 0.
        // An id with a colon and source 'email' gives 'email' on channel 0. Any other id gives
        // 'channel' with the conversation's channel_id column, not a value taken from the id text.
        const std::string kind = web ? "client" : mail ? "email" : "channel";
        const std::int64_t identityChannel = web || mail ? 0 : channelId;
        std::optional<std::int64_t> customer;
        std::int64_t identity = 0;
        // Without a client id there is no identity to match, so a new customer is always created
        // and the link row carries identity 0.
        if (!clientId.empty()) {
            customer = identityOwner(db, tenantId, kind, identityChannel, clientId);
            if (customer) {
                // The owner's identity id is fetched separately so the link row records which
                // identity brought the conversation; it falls back to 0.
                identity = db.scalarInt("SELECT id FROM customer_identities WHERE tenant_id = ? AND kind = ? AND "
                                        "channel_id = ? AND user_ref = ?",
                                        tenantId, kind, identityChannel, clientId)
                               .value_or(0);
            }
        }
        if (!customer) {
            customer = newCustomer(db, tenantId, name, createdAt);
            if (!clientId.empty()) identity = addIdentity(db, tenantId, *customer, kind, source, identityChannel, clientId);
        }
        // ON CONFLICT keeps an existing link if one was made concurrently.
        db.exec("INSERT INTO customer_sessions (conversation_id, tenant_id, customer_id, identity_id, created_at) "
                "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                sessionId, tenantId, *customer, identity, createdAt);
        // last_seen_at only moves forward, so a late link of an older conversation leaves it
        // unchanged; the name is filled only while it is blank.
        db.exec("UPDATE customers SET last_seen_at = CASE WHEN last_seen_at < ? THEN ? ELSE last_seen_at END, "
                "name = CASE WHEN name = '' THEN ? ELSE name END WHERE id = ? AND tenant_id = ?",
                createdAt, createdAt, name, *customer, tenantId);
        // Runs after the link is inserted, so the count includes this conversation.
        refreshStage(db, tenantId, *customer);
        return customer;
    });
}

std::optional<std::int64_t> linkContact(store::Connection& db, std::int64_t tenantId, const std::string& sessionId,
                                        const std::string& kind, const std::string& value) {
    // Only non-empty phone or e-mail values are handled; anything else returns nothing and writes
    // nothing.
    if (value.empty() || (kind != "phone" && kind != "email")) return std::nullopt;
    return db.transaction([&]() -> std::optional<std::int64_t> {
        auto mine = customerOfSession(db, tenantId, sessionId);
        if (!mine) return std::nullopt;
        // Contact identities are tenant-wide (channel 0), so the same number found in any
        // channel's conversation finds the same owner.
        auto owner = identityOwner(db, tenantId, kind, 0, value);
        if (owner && *owner != *mine) {
            // The person is known already: this conversation's customer joins the known one.
            mergeCustomers(db, tenantId, *owner, {*mine});
            return owner;
        }
        // When this customer already owns the contact, no duplicate identity is added; the
        // blank-field fill below still runs.
        if (!owner) addIdentity(db, tenantId, *mine, kind, kind, 0, value);
        // The column is set only while blank, so the first contact found stays the displayed one;
        // later ones become identities only.
        const char* sql = kind == "phone"
                              ? "UPDATE customers SET phone = ? WHERE id = ? AND tenant_id = ? AND phone = ''"
                              : "UPDATE customers SET email = ? WHERE id = ? AND tenant_id = ? AND email = ''";
        db.exec(sql, value, *mine, tenantId);
        return mine;
    });
}

// Only the first 2000 bytes are scanned. Matches keep text order and duplicates are not removed.
Contacts contactsIn(const std::string& text) {
    // Matches 11 digits that start with 1 followed by 3–9, with no digit right before or after.
    // "tel:13812345678." yields 13812345678, while a 12-digit run yields nothing.
    static const std::regex phone(R"((^|[^0-9])(1[3-9][0-9]{9})(?![0-9]))");
    static const std::regex email(R"(([A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9-]{1,63}(\.[A-Za-z0-9-]{1,63})+))");
    Contacts out;
    const std::string head = text.substr(0, 2000);
    for (auto it = std::sregex_iterator(head.begin(), head.end(), phone); it != std::sregex_iterator(); ++it)
        out.phones.push_back((*it)[2]);
    for (auto it = std::sregex_iterator(head.begin(), head.end(), email); it != std::sregex_iterator(); ++it) {
        std::string e = (*it)[1];
        // E-mails are lowercased in full, so an address written in different cases maps to one
        // identity.
        std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
        out.emails.push_back(e);
    }
    return out;
}

std::int64_t mergeCustomers(store::Connection& db, std::int64_t tenantId, std::int64_t targetId,
                            const std::vector<std::int64_t>& sourceIds) {
    // Every check runs before the first write. A 404 or 400 therefore stops the merge before
    // anything is changed.
    return db.transaction([&] {
        if (!customerExists(db, tenantId, targetId)) http::notFound("目标客户不存在");
        // The set removes repeated ids and visits sources in ascending order, which also sets the
        // order of added tags.
        std::set<std::int64_t> sources(sourceIds.begin(), sourceIds.end());
        if (sources.empty()) http::badRequest("请选择要并入的客户");
        for (auto id : sources) {
            if (id == targetId) http::badRequest("不能把客户并入自身");
            if (!customerExists(db, tenantId, id)) http::notFound("客户不存在：" + std::to_string(id));
        }
        // Tags are merged as a union that keeps the target's order first: target [vip] and source
        // [vip, lead] give [vip, lead].
        auto tags = tagsOf(db, tenantId, targetId);
        for (auto id : sources) {
            for (const auto& t : tagsOf(db, tenantId, id))
                if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
            // Identities, conversation links, tickets and deals are repointed before the source
            // row is deleted, so none of them is left pointing at a removed customer.
            db.exec("UPDATE customer_identities SET customer_id = ? WHERE customer_id = ? AND tenant_id = ?", targetId,
                    id, tenantId);
            db.exec("UPDATE customer_sessions SET customer_id = ? WHERE customer_id = ? AND tenant_id = ?", targetId, id,
                    tenantId);
            db.exec("UPDATE tickets SET customer_id = ? WHERE customer_id = ? AND tenant_id = ?", targetId, id, tenantId);
            db.exec("UPDATE deals SET customer_id = ? WHERE customer_id = ? AND tenant_id = ?", targetId, id, tenantId);
            // The target keeps what it has; blanks are filled from the source, and the seen times widen.
            db.exec("UPDATE customers SET "
                    "name = CASE WHEN customers.name = '' THEN s.name ELSE customers.name END, "
                    "phone = CASE WHEN customers.phone = '' THEN s.phone ELSE customers.phone END, "
                    "email = CASE WHEN customers.email = '' THEN s.email ELSE customers.email END, "
                    "first_seen_at = CASE WHEN s.first_seen_at < customers.first_seen_at THEN s.first_seen_at "
                    "ELSE customers.first_seen_at END, "
                    "last_seen_at = CASE WHEN s.last_seen_at > customers.last_seen_at THEN s.last_seen_at "
                    "ELSE customers.last_seen_at END, merged = 1 "
                    "FROM (SELECT name, phone, email, first_seen_at, last_seen_at FROM customers "
                    "WHERE id = ? AND tenant_id = ?) AS s WHERE customers.id = ? AND customers.tenant_id = ?",
                    id, tenantId, targetId, tenantId);
            // The source row is deleted only after its fields have filled the target's blanks
            // above.
            db.exec("DELETE FROM customers WHERE id = ? AND tenant_id = ?", id, tenantId);
        }
        // Tags are written once after the loop, with the union from all sources.
        writeTags(db, tenantId, targetId, tags);
        // Runs on the combined conversations, so two one-visit 'new' customers merged together
        // become 'repeated'.
        refreshStage(db, tenantId, targetId);
        // Returns the number of distinct sources, not the length of the list passed in.
        return static_cast<std::int64_t>(sources.size());
    });
}

std::int64_t unlinkIdentity(store::Connection& db, std::int64_t tenantId, std::int64_t customerId,
                            std::int64_t identityId) {
    return db.transaction([&] {
        auto st = db.prepare("SELECT kind, user_ref FROM customer_identities WHERE id = ? AND customer_id = ? "
                             "AND tenant_id = ?");
        st.bindAll(identityId, customerId, tenantId);
        // The identity must belong to this customer in this tenant; otherwise the call ends with
        // 404 before any write.
        if (!st.step()) http::notFound("该身份不属于此客户");
        const std::string kind = st.text(0), ref = st.text(1);
        // The new customer is named after the latest conversation that came through this identity,
        // or left blank when there is none.
        auto name = db.scalarText("SELECT c.customer_name FROM customer_sessions s JOIN conversations c ON "
                                  "c.id = s.conversation_id AND c.tenant_id = s.tenant_id WHERE s.identity_id = ? "
                                  "AND s.tenant_id = ? ORDER BY c.created_at DESC LIMIT 1",
                                  identityId, tenantId)
                        .value_or("");
        auto fresh = newCustomer(db, tenantId, name, util::nowUtc());
        db.exec("UPDATE customer_identities SET customer_id = ? WHERE id = ? AND tenant_id = ?", fresh, identityId,
                tenantId);
        // Only conversations that came through this identity move; others stay with the old
        // customer.
        db.exec("UPDATE customer_sessions SET customer_id = ? WHERE identity_id = ? AND customer_id = ? AND tenant_id = ?",
                fresh, identityId, customerId, tenantId);
        // The old customer's phone or e-mail is cleared only when it equals the detached value.
        if (kind == "phone") {
            db.exec("UPDATE customers SET phone = ? WHERE id = ? AND tenant_id = ?", ref, fresh, tenantId);
            db.exec("UPDATE customers SET phone = '' WHERE id = ? AND tenant_id = ? AND phone = ?", customerId, tenantId,
                    ref);
        } else if (kind == "email") {
            db.exec("UPDATE customers SET email = ? WHERE id = ? AND tenant_id = ?", ref, fresh, tenantId);
            db.exec("UPDATE customers SET email = '' WHERE id = ? AND tenant_id = ? AND email = ?", customerId, tenantId,
                    ref);
        }
        // The new customer's times follow the conversations it took along.
        db.exec("UPDATE customers SET "
                "first_seen_at = COALESCE((SELECT MIN(created_at) FROM customer_sessions WHERE customer_id = ?), first_seen_at), "
                "last_seen_at = COALESCE((SELECT MAX(created_at) FROM customer_sessions WHERE customer_id = ?), last_seen_at) "
                "WHERE id = ? AND tenant_id = ?",
                fresh, fresh, fresh, tenantId);
        // The caller gets the new customer's id; the old customer keeps its other identities,
        // conversations and tags.
        return fresh;
    });
}

} // namespace qvo::crm
