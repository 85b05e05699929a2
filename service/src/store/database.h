#pragma once
// SQLite access: one RAII connection per user at a time (from a small pool), prepared statements with
// bound parameters only, a transaction helper. Every connection runs in WAL mode with foreign keys on
// and a busy timeout, so several IO threads can read while one writes.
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
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qvo::store {

// A database failure. Its message is for logs only; handlers never send it to a client.
class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }
    // True when a UNIQUE or PRIMARY KEY constraint refused the row (answer 409 for these).
    bool isConstraintUnique() const;

private:
    int m_code;
};

// SQL NULL for bind().
struct Null {};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::function<void(sqlite3_stmt*)> release);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Binds every argument in order (1-based positions). Accepts integers, double, bool, text,
    // std::optional of those, Null and boost::json::value (scalars; objects and arrays as JSON text).
    template <typename... Args> Statement& bindAll(const Args&... args) {
        int index = 1;
        (bindOne(index++, args), ...);
        return *this;
    }
    void bindOne(int index, std::int64_t value);
    void bindOne(int index, int value) { bindOne(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, unsigned value) { bindOne(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, long long unsigned value) { bindOne(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, bool value) { bindOne(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bindOne(int index, double value);
    void bindOne(int index, std::string_view value);
    void bindOne(int index, const std::string& value) { bindOne(index, std::string_view(value)); }
    void bindOne(int index, const char* value) { bindOne(index, std::string_view(value)); }
    void bindOne(int index, Null);
    void bindOne(int index, const boost::json::value& value);
    template <typename T> void bindOne(int index, const std::optional<T>& value) {
        if (value)
            bindOne(index, *value);
        else
            bindOne(index, Null{});
    }

    // Advances to the next row; false when done.
    bool step();

    int columnCount() const;
    std::string columnName(int column) const;
    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The text of a column without copying it; valid until the next step() or a read of the same
    // column as another type.
    std::string_view textView(int column) const;
    std::optional<std::string> optText(int column) const;
    std::optional<std::int64_t> optInt64(int column) const;
    // The current row as an object keyed by column name (NULL → null, integers, reals, text).
    boost::json::object row() const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    std::function<void(sqlite3_stmt*)> m_release;
    [[noreturn]] void fail(int rc) const;
};

class Connection {
public:
    explicit Connection(const std::string& path);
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
    template <typename F> auto transaction(F&& fn) -> decltype(fn()) {
        return inTransaction("BEGIN IMMEDIATE", std::forward<F>(fn));
    }

    // Runs fn inside one read transaction (BEGIN … COMMIT) so that several statements see the same
    // snapshot and take the WAL read lock once. fn must only read. Nested calls join the outer
    // transaction.
    template <typename F> auto readSnapshot(F&& fn) -> decltype(fn()) {
        return inTransaction("BEGIN", std::forward<F>(fn));
    }

    // Runs SQL text without parameters (schema scripts, pragmas).
    void execScript(std::string_view sql);
    std::int64_t lastInsertId() const;
    int changes() const;
    sqlite3* handle() const { return m_db; }

private:
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    };
    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    void rollbackQuietly();

    template <typename F> auto inTransaction(const char* begin, F&& fn) -> decltype(fn()) {
        if (m_depth > 0) {
            DepthGuard guard(m_depth);
            return fn();
        }
        execScript(begin);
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

    sqlite3* m_db = nullptr;
    int m_depth = 0;
    std::unordered_map<std::string, CachedStatement> m_cache;
};

// A small pool of connections to one database file. acquire() hands out a connection for exclusive
// use; it returns to the pool when the handle is destroyed. Pooled connections leave checkpoints of the
// write-ahead log to a background thread (see WalCheckpointer).
class Database {
public:
    explicit Database(std::string path);
    ~Database();

    using Handle = std::unique_ptr<Connection, std::function<void(Connection*)>>;
    Handle acquire();
    const std::string& path() const { return m_path; }
    const WalCheckpointer& checkpointer() const { return *m_checkpointer; }

private:
    std::string m_path;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_idle;
    // Declared last so that its thread stops before the pooled connections close.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
};

} // namespace qvo::store
