#pragma once
// What one database engine provides to the store: a connection that prepares statements and runs
// transactions, and statements that bind positional parameters and step through rows. The SQLite and
// PostgreSQL engines implement it; domain code only sees Connection and Statement (database.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qvo::store {

enum class Engine { sqlite, postgres };

enum class ColumnKind { null, integer, real, text, blob };

class StatementBackend {
public:
    virtual ~StatementBackend() = default;
    // Positions are 1-based, in the order of the '?' placeholders.
    virtual void bindInt(int index, std::int64_t value) = 0;
    virtual void bindReal(int index, double value) = 0;
    virtual void bindText(int index, std::string_view value) = 0;
    virtual void bindBlob(int index, std::string_view bytes) = 0;
    virtual void bindNull(int index) = 0;

    virtual bool step() = 0;
    virtual int columnCount() const = 0;
    virtual const char* columnName(int column) const = 0;
    virtual ColumnKind kind(int column) const = 0;
    virtual std::int64_t int64(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string_view textView(int column) const = 0;
    virtual std::string blob(int column) const = 0;
};

// write: serialised with every other transaction; keyed: serialised with write transactions and with
// keyed ones that lock the same key (Connection::lockKey); read: one read-only snapshot.
enum class TransactionKind { write, keyed, read };

class ConnectionBackend {
public:
    // A prepared statement and what to do with it when its user is done.
    struct Prepared {
        StatementBackend* statement;
        std::function<void(StatementBackend*)> release;
    };

    virtual ~ConnectionBackend() = default;
    virtual Engine engine() const = 0;
    virtual Prepared prepare(std::string_view sql) = 0;
    virtual void execScript(std::string_view sql) = 0;
    virtual void begin(TransactionKind kind) = 0;
    virtual void rollbackQuietly() = 0;
    virtual std::int64_t lastInsertId() = 0;
    virtual int changes() const = 0;
    virtual bool tableExists(std::string_view name) = 0;
    // Inside a keyed transaction: waits for, then holds until it ends, the lock of key.
    virtual void lockKey(std::string_view key) = 0;
    // False once the link to the server is gone; the pool then drops the connection.
    virtual bool healthy() const { return true; }
};

// A connection's prepared statements keyed by their SQL text. A statement is handed out to one user at a
// time; its release resets it (S::reset()) and frees it for the next user.
template <typename S> class StatementCache {
public:
    enum class Found { free, busy, absent };

    // The cached statement for sql, handed out, when it is free; found says why not otherwise.
    ConnectionBackend::Prepared take(const std::string& sql, Found& found) {
        auto it = m_entries.find(sql);
        if (it == m_entries.end()) {
            found = Found::absent;
            return {};
        }
        if (it->second.inUse) {
            found = Found::busy;
            return {};
        }
        found = Found::free;
        it->second.inUse = true;
        return handOut(it->second);
    }
    // Caches a new statement and hands it out.
    ConnectionBackend::Prepared add(std::string sql, std::unique_ptr<S> statement) {
        auto [slot, inserted] = m_entries.emplace(std::move(sql), Entry{std::move(statement), true});
        return handOut(slot->second);
    }
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        std::unique_ptr<S> statement;
        bool inUse = false;
    };
    static ConnectionBackend::Prepared handOut(Entry& entry) {
        Entry* slot = &entry;
        return {slot->statement.get(), [slot](StatementBackend*) {
                    slot->statement->reset();
                    slot->inUse = false;
                }};
    }
    // Node-based, so an entry stays where it is while others are added.
    std::unordered_map<std::string, Entry> m_entries;
};

// Engines by location: "postgresql://…" or "postgres://…" is a PostgreSQL server, anything else a
// SQLite file path.
bool isPostgresLocation(std::string_view location);
std::unique_ptr<ConnectionBackend> openSqlite(const std::string& path);
std::unique_ptr<ConnectionBackend> openPostgres(const std::string& url);

} // namespace qvo::store
