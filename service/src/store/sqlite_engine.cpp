// The SQLite engine: one sqlite3 handle per connection in WAL mode with foreign keys on and a busy
// timeout, and a cache of prepared statements keyed by their SQL text.
#include "store/backend.h"
#include "store/database.h"
#include "store/snapshot_version.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace qvo::store {

namespace {

[[noreturn]] void failOn(sqlite3* db, const char* what) {
    throw DbError(sqlite3_extended_errcode(db), std::string(what) + sqlite3_errmsg(db));
}

class SqliteStatement final : public StatementBackend {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    void reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    void bindInt(int index, std::int64_t value) override { check(sqlite3_bind_int64(m_stmt, index, value)); }
    void bindReal(int index, double value) override { check(sqlite3_bind_double(m_stmt, index, value)); }
    void bindText(int index, std::string_view value) override {
        check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void bindBlob(int index, std::string_view bytes) override {
        check(sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    }
    void bindNull(int index) override { check(sqlite3_bind_null(m_stmt, index)); }

    bool step() override {
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(rc);
    }
    int columnCount() const override { return sqlite3_column_count(m_stmt); }
    const char* columnName(int column) const override { return sqlite3_column_name(m_stmt, column); }
    ColumnKind kind(int column) const override {
        switch (sqlite3_column_type(m_stmt, column)) {
        case SQLITE_NULL:
            return ColumnKind::null;
        case SQLITE_INTEGER:
            return ColumnKind::integer;
        case SQLITE_FLOAT:
            return ColumnKind::real;
        case SQLITE_BLOB:
            return ColumnKind::blob;
        default:
            return ColumnKind::text;
        }
    }
    std::int64_t int64(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    double real(int column) const override { return sqlite3_column_double(m_stmt, column); }
    std::string_view textView(int column) const override {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (!data)
            return {};
        return {data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
    }
    std::string blob(int column) const override {
        auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        if (!data)
            return {};
        return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            fail(rc);
    }
    [[noreturn]] void fail(int rc) const {
        throw DbError(sqlite3_extended_errcode(m_db),
                      std::string("sqlite: ") + sqlite3_errmsg(m_db) + " (" + std::to_string(rc) + ")");
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

class SqliteConnection final : public ConnectionBackend {
public:
    explicit SqliteConnection(const std::string& path) {
        int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DbError(rc, "cannot open database " + path + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 5000);
        execScript("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
    }
    ~SqliteConnection() override {
        m_cache.clear();
        sqlite3_close(m_db);
    }

    Engine engine() const override { return Engine::sqlite; }
    sqlite3* handle() const { return m_db; }
    // Unique among the connections this process ever opened (see snapshotVersion).
    std::uint32_t serial() const { return m_serial; }

    Prepared prepare(std::string_view sql) override {
        std::string key(sql);
        StatementCache<SqliteStatement>::Found found;
        if (auto cached = m_cache.take(key, found); found == StatementCache<SqliteStatement>::Found::free)
            return cached;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr) != SQLITE_OK)
            failOn(m_db, "sqlite prepare: ");
        if (found == StatementCache<SqliteStatement>::Found::absent)
            return m_cache.add(std::move(key), std::make_unique<SqliteStatement>(m_db, stmt));
        // The cached copy is busy (a statement used while another instance of it is open): a one-off.
        return {new SqliteStatement(m_db, stmt), [](StatementBackend* s) { delete s; }};
    }

    void execScript(std::string_view sql) override {
        std::string text(sql);
        char* error = nullptr;
        if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw DbError(sqlite3_extended_errcode(m_db), "sqlite: " + message);
        }
    }
    void begin(TransactionKind kind) override {
        // SQLite has one writer at a time: a keyed transaction is a write transaction.
        execScript(kind == TransactionKind::read ? "BEGIN" : "BEGIN IMMEDIATE");
    }
    void rollbackQuietly() override { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }
    std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(m_db); }
    int changes() const override { return sqlite3_changes(m_db); }
    void lockKey(std::string_view) override {}
    bool tableExists(std::string_view name) override {
        sqlite3_stmt* stmt = nullptr;
        const char* sql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?";
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            failOn(m_db, "sqlite prepare: ");
        sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        bool found = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        return found;
    }

private:
    static std::uint32_t nextSerial() {
        static std::atomic<std::uint32_t> counter{0};
        return ++counter;
    }

    sqlite3* m_db = nullptr;
    std::uint32_t m_serial = nextSerial();
    StatementCache<SqliteStatement> m_cache;
};

// SQLite keeps process-wide memory statistics behind one global lock that every allocation takes; the
// service never reads them, and with several request threads that lock is contended on every query.
// It can only be switched off before the library initialises, so do it before the first connection.
void configureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

std::unique_ptr<ConnectionBackend> openSqlite(const std::string& path) {
    configureSqliteOnce();
    return std::make_unique<SqliteConnection>(path);
}

bool isSqliteConstraintUnique(int code) {
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}
bool isSqliteConstraintForeignKey(int code) { return code == SQLITE_CONSTRAINT_FOREIGNKEY; }

void attachCheckpointer(WalCheckpointer& checkpointer, Connection& connection) {
    checkpointer.attach(static_cast<SqliteConnection&>(connection.backend()).handle());
}

bool canVersionSnapshots(Connection& connection) {
    if (connection.engine() != Engine::sqlite) return false;
    return sqlite3_get_autocommit(static_cast<SqliteConnection&>(connection.backend()).handle()) != 0;
}

std::optional<std::uint64_t> snapshotVersion(Connection& connection) {
    if (connection.engine() != Engine::sqlite) return std::nullopt;
    auto& sqlite = static_cast<SqliteConnection&>(connection.backend());
    // BEGIN defers the read until the first statement; reading the schema cookie starts it, and with
    // it the pager notices whatever was committed since its last read.
    {
        auto st = connection.prepare("PRAGMA schema_version");
        while (st.step()) {
        }
    }
    // The pager's data version moves with every commit of this connection and with every change by
    // others it notices when a read begins (the write-ahead log's header differs); it is what
    // PRAGMA data_version reports, plus this connection's own commits.
    unsigned int version = 0;
    if (sqlite3_file_control(sqlite.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::nullopt;
    return (static_cast<std::uint64_t>(sqlite.serial()) << 32) | version;
}

void attachWriteGate(WriteGate& gate, Connection& connection) {
    gate.attach(static_cast<SqliteConnection&>(connection.backend()).handle());
}

} // namespace qvo::store
