#pragma once
// Database access over one of two engines (store/backend.h): SQLite, the embedded default, or
// PostgreSQL for several instances sharing one store. One RAII connection per user at a time (from a
// small pool), prepared statements with bound parameters only, transaction and snapshot helpers.
// How SQL is written so that one text runs on both engines: service/docs/store-engines.md.
#include "store/backend.h"
#include "store/wal_checkpointer.h"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {

// A database failure. Its message is for logs only; handlers never send it to a client.
class DbError : public std::runtime_error {
public:
    // SQLite: its extended result code. PostgreSQL: the five-character SQLSTATE.
    DbError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    DbError(std::string sqlstate, const std::string& message)
        : std::runtime_error(message), m_sqlstate(std::move(sqlstate)) {}
    int code() const { return m_code; }
    const std::string& sqlstate() const { return m_sqlstate; }
    // True when a UNIQUE or PRIMARY KEY constraint refused the row (answer 409 for these).
    bool isConstraintUnique() const;
    bool isConstraintForeignKey() const;

private:
    int m_code = 0;
    std::string m_sqlstate;
};

// SQL NULL for bind().
struct Null {};

class Statement {
public:
    Statement(StatementBackend* impl, std::function<void(StatementBackend*)> release)
        : m_impl(impl), m_release(std::move(release)) {}
    Statement(Statement&& other) noexcept : m_impl(other.m_impl), m_release(std::move(other.m_release)) {
        other.m_impl = nullptr;
    }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement() {
        if (m_impl && m_release)
            m_release(m_impl);
    }

    // Binds every argument in order (1-based positions). Accepts integers, double, bool, text,
    // std::optional of those, Null and boost::json::value (scalars; objects and arrays as JSON text).
    template <typename... Args> Statement& bindAll(const Args&... args) {
        int index = 1;
        (bindOne(index++, args), ...);
        return *this;
    }
    void bindOne(int index, std::int64_t value) { m_impl->bindInt(index, value); }
    void bindOne(int index, int value) { bindOne(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, unsigned value) { bindOne(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, long long unsigned value) { bindOne(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, bool value) { bindOne(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bindOne(int index, double value) { m_impl->bindReal(index, value); }
    void bindOne(int index, std::string_view value) { m_impl->bindText(index, value); }
    void bindOne(int index, const std::string& value) { bindOne(index, std::string_view(value)); }
    void bindOne(int index, const char* value) { bindOne(index, std::string_view(value)); }
    void bindOne(int index, Null) { m_impl->bindNull(index); }
    void bindOne(int index, const boost::json::value& value);
    template <typename T> void bindOne(int index, const std::optional<T>& value) {
        if (value)
            bindOne(index, *value);
        else
            bindOne(index, Null{});
    }
    // Bytes for a BLOB (SQLite) / BYTEA (PostgreSQL) column.
    void bindBlob(int index, std::string_view bytes) { m_impl->bindBlob(index, bytes); }

    // Advances to the next row; false when done.
    bool step() { return m_impl->step(); }

    int columnCount() const { return m_impl->columnCount(); }
    std::string columnName(int column) const { return m_impl->columnName(column); }
    bool isNull(int column) const { return m_impl->kind(column) == ColumnKind::null; }
    std::int64_t int64(int column) const { return m_impl->int64(column); }
    double real(int column) const { return m_impl->real(column); }
    std::string text(int column) const { return std::string(m_impl->textView(column)); }
    // The text of a column without copying it; valid until the next step() or a read of the same
    // column as another type.
    std::string_view textView(int column) const { return m_impl->textView(column); }
    std::string blob(int column) const { return m_impl->blob(column); }
    std::optional<std::string> optText(int column) const;
    std::optional<std::int64_t> optInt64(int column) const;
    // The current row as an object keyed by column name (NULL → null, integers, reals, text).
    boost::json::object row() const;

private:
    StatementBackend* m_impl;
    std::function<void(StatementBackend*)> m_release;
};

class Connection {
public:
    // A SQLite file path or a postgresql:// address (see isPostgresLocation).
    explicit Connection(const std::string& location);
    explicit Connection(std::unique_ptr<ConnectionBackend> backend);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Prepares (or reuses a cached) statement. Use '?' placeholders and bindAll; never format values
    // into the SQL text.
    Statement prepare(std::string_view sql);

    // Runs a statement with arguments; returns the number of changed rows.
    template <typename... Args> int exec(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        st.bindAll(args...);
        while (st.step()) {
        }
        return changes();
    }
    // All rows as an array of objects (see Statement::row).
    template <typename... Args> boost::json::array queryJson(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        st.bindAll(args...);
        boost::json::array rows;
        while (st.step())
            rows.push_back(st.row());
        return rows;
    }
    // The first row, if any.
    template <typename... Args>
    std::optional<boost::json::object> queryOneJson(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        st.bindAll(args...);
        if (!st.step())
            return std::nullopt;
        return st.row();
    }
    // The first column of the first row as an integer, if there is a row and it is not NULL.
    template <typename... Args>
    std::optional<std::int64_t> scalarInt(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        st.bindAll(args...);
        if (!st.step())
            return std::nullopt;
        return st.optInt64(0);
    }
    template <typename... Args>
    std::optional<std::string> scalarText(std::string_view sql, const Args&... args) {
        auto st = prepare(sql);
        st.bindAll(args...);
        if (!st.step())
            return std::nullopt;
        return st.optText(0);
    }

    // Runs fn inside BEGIN IMMEDIATE … COMMIT; rolls back if fn throws. Nested calls join the outer
    // transaction.
    // Every transaction on one store is serialised with every other (SQLite: BEGIN IMMEDIATE;
    // PostgreSQL: a store-wide advisory lock), so reading, deciding and writing inside one is safe,
    // also between service instances.
    template <typename F> auto transaction(F&& fn) -> decltype(fn()) {
        return inTransaction(TransactionKind::write, std::forward<F>(fn));
    }

    // A transaction serialised with every transaction() and with the keyed transactions that lock a
    // key it locks (lockKey), so changes of different records run side by side on PostgreSQL. fn locks
    // the key of what it reads and changes before reading it. On SQLite, the same as transaction().
    template <typename F> auto keyedTransaction(F&& fn) -> decltype(fn()) {
        return inTransaction(TransactionKind::keyed, std::forward<F>(fn));
    }
    // Inside keyedTransaction: waits for the key's lock and holds it to the end of the transaction.
    // Elsewhere nothing (transaction() already excludes everything else).
    void lockKey(std::string_view key) {
        if (m_depth > 0 && m_kind == TransactionKind::keyed)
            m_backend->lockKey(key);
    }

    // Runs fn inside one read transaction (BEGIN … COMMIT) so that several statements see the same
    // snapshot and take the WAL read lock once. fn must only read. Nested calls join the outer
    // transaction.
    template <typename F> auto readSnapshot(F&& fn) -> decltype(fn()) {
        return inTransaction(TransactionKind::read, std::forward<F>(fn));
    }

    // Runs SQL text without parameters (schema scripts, pragmas).
    void execScript(std::string_view sql) { m_backend->execScript(sql); }
    // The id given to the last row inserted on this connection (a table with an auto id).
    std::int64_t lastInsertId() { return m_backend->lastInsertId(); }
    int changes() const { return m_backend->changes(); }
    Engine engine() const { return m_backend->engine(); }
    bool tableExists(std::string_view name) { return m_backend->tableExists(name); }
    bool healthy() const { return m_backend->healthy(); }
    ConnectionBackend& backend() { return *m_backend; }

private:
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    };
    void rollbackQuietly() { m_backend->rollbackQuietly(); }

    template <typename F> auto inTransaction(TransactionKind kind, F&& fn) -> decltype(fn()) {
        if (m_depth > 0) {
            DepthGuard guard(m_depth);
            return fn();
        }
        m_backend->begin(kind);
        m_kind = kind;
        try {
            DepthGuard guard(m_depth);
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                execScript("COMMIT");
            } else {
                auto result = fn();
                execScript("COMMIT");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    std::unique_ptr<ConnectionBackend> m_backend;
    int m_depth = 0;
    TransactionKind m_kind = TransactionKind::write;
};

// A small pool of connections to one store. acquire() hands out a connection for exclusive use; it
// returns to the pool when the handle is destroyed (a PostgreSQL connection whose link broke is
// dropped instead). On SQLite, pooled connections leave checkpoints of the write-ahead log to a
// background thread (see WalCheckpointer); PostgreSQL checkpoints by itself.
class Database {
public:
    // A SQLite file path or a postgresql:// address.
    explicit Database(std::string location);
    ~Database();

    using Handle = std::unique_ptr<Connection, std::function<void(Connection*)>>;
    Handle acquire();
    const std::string& location() const { return m_location; }
    Engine engine() const { return m_engine; }
    // The SQLite checkpointer; null on PostgreSQL.
    const WalCheckpointer* checkpointer() const { return m_checkpointer.get(); }

private:
    std::string m_location;
    Engine m_engine;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_idle;
    // Declared last so that its thread stops before the pooled connections close.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
};

} // namespace qvo::store
