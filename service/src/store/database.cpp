#include "store/database.h"

#include <sqlite3.h>

#include <mutex>

namespace qvo::store {

bool DbError::isConstraintUnique() const {
    return m_code == SQLITE_CONSTRAINT_UNIQUE || m_code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::function<void(sqlite3_stmt*)> release)
    : m_db(db), m_stmt(stmt), m_release(std::move(release)) {}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_release(std::move(other.m_release)) {
    other.m_stmt = nullptr;
}

Statement::~Statement() {
    if (m_stmt && m_release)
        m_release(m_stmt);
}

void Statement::fail(int rc) const {
    throw DbError(sqlite3_extended_errcode(m_db), std::string("sqlite: ") + sqlite3_errmsg(m_db) +
                                                      " (" + std::to_string(rc) + ")");
}

void Statement::bindOne(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindOne(int index, double value) {
    if (int rc = sqlite3_bind_double(m_stmt, index, value); rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindOne(int index, std::string_view value) {
    if (int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindOne(int index, Null) {
    if (int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindOne(int index, const boost::json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::null:
        return bindOne(index, Null{});
    case boost::json::kind::bool_:
        return bindOne(index, value.get_bool());
    case boost::json::kind::int64:
        return bindOne(index, value.get_int64());
    case boost::json::kind::uint64:
        return bindOne(index, static_cast<std::int64_t>(value.get_uint64()));
    case boost::json::kind::double_:
        return bindOne(index, value.get_double());
    case boost::json::kind::string:
        return bindOne(index, std::string_view(value.get_string()));
    default:
        return bindOne(index, std::string_view(boost::json::serialize(value)));
    }
}

bool Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }
std::string Statement::columnName(int column) const { return sqlite3_column_name(m_stmt, column); }
bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

std::string Statement::text(int column) const {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string_view Statement::textView(int column) const {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    return {data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
}

std::optional<std::string> Statement::optText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optInt64(int column) const {
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

boost::json::object Statement::row() const {
    boost::json::object out;
    int n = columnCount();
    for (int i = 0; i < n; ++i) {
        auto name = sqlite3_column_name(m_stmt, i);
        switch (sqlite3_column_type(m_stmt, i)) {
        case SQLITE_NULL:
            out[name] = nullptr;
            break;
        case SQLITE_INTEGER:
            out[name] = int64(i);
            break;
        case SQLITE_FLOAT:
            out[name] = real(i);
            break;
        default:
            out[name] = text(i);
        }
    }
    return out;
}

Connection::Connection(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError(rc, "cannot open database " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    execScript("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
}

Connection::~Connection() {
    for (auto& [sql, cached] : m_cache)
        sqlite3_finalize(cached.stmt);
    sqlite3_close(m_db);
}

Statement Connection::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = m_cache.find(key);
    if (it != m_cache.end() && !it->second.inUse) {
        it->second.inUse = true;
        CachedStatement* entry = &it->second;
        return Statement(m_db, entry->stmt, [entry](sqlite3_stmt* stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            entry->inUse = false;
        });
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK)
        throw DbError(sqlite3_extended_errcode(m_db), std::string("sqlite prepare: ") + sqlite3_errmsg(m_db));
    if (it == m_cache.end()) {
        auto [slot, inserted] = m_cache.emplace(std::move(key), CachedStatement{stmt, true});
        CachedStatement* entry = &slot->second;
        return Statement(m_db, stmt, [entry](sqlite3_stmt* s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            entry->inUse = false;
        });
    }
    // The cached copy is busy (a statement used while another instance of it is open): a one-off.
    return Statement(m_db, stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

void Connection::execScript(std::string_view sql) {
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DbError(sqlite3_extended_errcode(m_db), "sqlite: " + message);
    }
}

void Connection::rollbackQuietly() { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }

std::int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(m_db); }
int Connection::changes() const { return sqlite3_changes(m_db); }

namespace {

// SQLite keeps process-wide memory statistics behind one global lock that every allocation takes; the
// service never reads them, and with several request threads that lock is contended on every query.
// It can only be switched off before the library initialises, so do it before the first connection.
void configureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

Database::Database(std::string path) : m_path(std::move(path)) {
    configureSqliteOnce();
    m_checkpointer = std::make_unique<WalCheckpointer>(m_path);
}

Database::~Database() = default;

Database::Handle Database::acquire() {
    std::unique_ptr<Connection> conn;
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            conn = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!conn) {
        conn = std::make_unique<Connection>(m_path);
        m_checkpointer->attach(conn->handle());
    }
    return Handle(conn.release(), [this](Connection* c) {
        std::unique_ptr<Connection> owned(c);
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < 32)
            m_idle.push_back(std::move(owned));
    });
}

} // namespace qvo::store
