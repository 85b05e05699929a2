#include "agent/list_sections.h"

#include "conversation/queue_routing.h"
#include "conversation/records.h"
#include "store/snapshot_version.h"

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace qvo::conversation {

namespace {

std::string tenantSectionSql(const char* where, const std::string& order) {
    return std::string("SELECT ") + kConversationColumns + " FROM conversations c WHERE c.tenant_id = ? AND " + where +
           " ORDER BY " + order;
}

// The caller's seats are the outer loop. SQLite would rather walk a section index of the tenant's
// conversations and is kept from it by CROSS JOIN, which it never reorders; PostgreSQL has no CROSS JOIN
// with a join condition and plans by its statistics, so it gets a plain JOIN.
std::string seatSectionSql(const char* where, const std::string& order, store::Engine engine) {
    return std::string("SELECT ") + kConversationColumns + " FROM participants p " +
           (engine == store::Engine::sqlite ? "CROSS JOIN" : "JOIN") +
           " conversations c ON c.id = p.conversation_id AND c.tenant_id = p.tenant_id"
           " WHERE p.tenant_id = ? AND p.user_id = ? AND " +
           where + " ORDER BY " + order;
}

const std::string kLimit = " LIMIT " + std::to_string(kClosedListed);

void appendSection(std::string& out, bool& first, store::Connection& db, const std::string& sql,
                   const http::Identity& me, bool seatedOnly) {
    auto st = db.prepare(sql);
    if (seatedOnly) st.bindAll(me.userId, me.tenantId, me.userId);
    else st.bindAll(me.userId, me.tenantId);
    while (st.step()) {
        if (!first) out += ',';
        first = false;
        appendConversationRecord(out, st);
    }
}

} // namespace

const std::string& listSectionSql(ListSection section, bool seatedOnly, store::Engine engine) {
    // Built once: the statement cache is keyed by the SQL text.
    static const std::string waiting = tenantSectionSql("c.status = 'waiting'", "c.queued_at, c.rowid");
    // An agent's queue holds the conversations offered to it (its channel's groups decide).
    static const std::string waitingOffered =
        tenantSectionSql((std::string("c.status = 'waiting' AND ") + kOfferedSql).c_str(), "c.queued_at, c.rowid");
    static const std::string activeAll =
        tenantSectionSql("c.status = 'active'", "c.last_message_at DESC, c.rowid DESC");
    static const std::string closedAll =
        tenantSectionSql("c.status = 'closed'", "c.ended_at DESC, c.rowid DESC" + kLimit);
    // Open seats are few (what the agent serves now); they are sorted by last message per request.
    static const std::array<std::string, 2> activeSeated = {
        seatSectionSql("p.ended_at IS NULL AND c.status = 'active'", "c.last_message_at DESC, c.rowid DESC",
                       store::Engine::sqlite),
        seatSectionSql("p.ended_at IS NULL AND c.status = 'active'", "c.last_message_at DESC, c.rowid DESC",
                       store::Engine::postgres)};
    // Ended seats in index order, newest first: the walk stops after the rows it returns.
    static const std::array<std::string, 2> closedSeated = {
        seatSectionSql("p.ended_at IS NOT NULL AND c.status = 'closed'", "p.ended_at DESC, p.rowid DESC" + kLimit,
                       store::Engine::sqlite),
        seatSectionSql("p.ended_at IS NOT NULL AND c.status = 'closed'", "p.ended_at DESC, p.rowid DESC" + kLimit,
                       store::Engine::postgres)};
    const std::size_t e = engine == store::Engine::sqlite ? 0 : 1;
    switch (section) {
    case ListSection::waiting: return seatedOnly ? waitingOffered : waiting;
    case ListSection::active: return seatedOnly ? activeSeated[e] : activeAll;
    case ListSection::closed: return seatedOnly ? closedSeated[e] : closedAll;
    }
    return waiting;
}

namespace {

void appendSections(std::string& body, store::Connection& db, const http::Identity& me, bool seatedOnly) {
    body.reserve(48 * 1024);
    body += '[';
    bool first = true;
    const auto engine = db.engine();
    appendSection(body, first, db, listSectionSql(ListSection::waiting, seatedOnly, engine), me, seatedOnly);
    appendSection(body, first, db, listSectionSql(ListSection::active, seatedOnly, engine), me, seatedOnly);
    appendSection(body, first, db, listSectionSql(ListSection::closed, seatedOnly, engine), me, seatedOnly);
    body += ']';
}

// Administrators see every active and closed conversation of the tenant; agents those they sit in.
bool seatedOnlyFor(const http::Identity& me) { return me.role != "admin"; }

std::int64_t clockSecond() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A list's text and, made on first use, its compressed forms.
class ListText {
public:
    explicit ListText(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }
    // The text in `coding`; empty when that would not be smaller.
    const std::string& coded(http::ContentCoding coding) const {
        const bool brotli = coding == http::ContentCoding::brotli;
        std::call_once(brotli ? m_brotliOnce : m_gzipOnce, [&] {
            std::string packed = http::compressIn(coding, m_text);
            if (packed.size() < m_text.size()) (brotli ? m_brotli : m_gzip) = std::move(packed);
        });
        return brotli ? m_brotli : m_gzip;
    }

private:
    std::string m_text;
    mutable std::once_flag m_brotliOnce, m_gzipOnce;
    mutable std::string m_brotli, m_gzip;
};

// Lists built in the current second, keyed by everything the text depends on: the snapshot's version
// (which names the connection), the second, and the caller's user, tenant and kind of list. Entries of
// past seconds or versions can never be asked for again; they are dropped once the cache fills.
class ListCache {
public:
    using Key = std::tuple<std::uint64_t, std::int64_t, std::int64_t, std::int64_t, bool>;

    std::shared_ptr<const ListText> find(const Key& key) {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end()) return nullptr;
        return it->second;
    }
    void add(const Key& key, std::shared_ptr<const ListText> body, std::int64_t second) {
        std::lock_guard lock(m_mutex);
        if (m_bytes + body->text().size() > kMaxBytes) {
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (std::get<1>(it->first) == second) {
                    ++it;
                    continue;
                }
                m_bytes -= it->second->text().size();
                it = m_entries.erase(it);
            }
            if (m_bytes + body->text().size() > kMaxBytes) return;
        }
        auto [slot, inserted] = m_entries.emplace(key, body);
        if (inserted) m_bytes += body->text().size();
    }

private:
    static constexpr std::size_t kMaxBytes = 8u << 20;
    std::mutex m_mutex;
    std::map<Key, std::shared_ptr<const ListText>> m_entries;
    std::size_t m_bytes = 0;
};

ListCache& listCache() {
    static ListCache cache;
    return cache;
}

std::atomic<std::uint64_t> g_reused{0};
std::atomic<std::uint64_t> g_built{0};

} // namespace

std::string buildWorkbenchListJson(store::Connection& db, const http::Identity& me) {
    std::string body;
    // One snapshot for the three sections, so a conversation that changes state meanwhile is listed once.
    db.readSnapshot([&] { appendSections(body, db, me, seatedOnlyFor(me)); });
    return body;
}

namespace {

std::shared_ptr<const ListText> listText(store::Connection& db, const http::Identity& me) {
    // Inside a caller's transaction the snapshot would be that transaction, uncommitted changes and all.
    if (!store::canVersionSnapshots(db)) {
        ++g_built;
        return std::make_shared<const ListText>(buildWorkbenchListJson(db, me));
    }
    const bool seatedOnly = seatedOnlyFor(me);
    // Outside a transaction the version check is a read of its own and names what is committed now: the
    // reused text is as fresh as a snapshot begun at that moment. No BEGIN and COMMIT on this path.
    if (const auto now = store::snapshotVersion(db)) {
        if (auto cached = listCache().find(ListCache::Key{*now, clockSecond(), me.tenantId, me.userId, seatedOnly})) {
            ++g_reused;
            return cached;
        }
    }
    ++g_built;
    std::shared_ptr<const ListText> built;
    db.readSnapshot([&] {
        const auto version = store::snapshotVersion(db);
        const auto second = clockSecond();
        std::string body;
        appendSections(body, db, me, seatedOnly);
        built = std::make_shared<const ListText>(std::move(body));
        // SQLite read the clock for the waiting times between the two readings of it here: the text
        // belongs to that second only if both readings agree.
        if (version && clockSecond() == second)
            listCache().add(ListCache::Key{*version, second, me.tenantId, me.userId, seatedOnly}, built, second);
    });
    return built;
}

} // namespace

std::string workbenchListJson(store::Connection& db, const http::Identity& me) { return listText(db, me)->text(); }

ListAnswer workbenchListAnswer(store::Connection& db, const http::Identity& me, http::ContentCoding coding) {
    const auto text = listText(db, me);
    // The same rule as for every other answer (http::compressAnswer): small ones leave as they are.
    if (coding != http::ContentCoding::identity && text->text().size() >= http::kCompressFrom) {
        if (const auto& packed = text->coded(coding); !packed.empty()) return {packed, coding};
    }
    return {text->text(), http::ContentCoding::identity};
}

ListCacheCounts listCacheCounts() { return {g_reused.load(), g_built.load()}; }

} // namespace qvo::conversation
