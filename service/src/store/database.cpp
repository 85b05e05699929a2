/*
 * Implements the engine-neutral parts of the store layer. DbError is classified by SQLite result
 * code or PostgreSQL SQLSTATE. Statement binds JSON values and turns the current row into an
 * object. Connection opens the engine chosen by the location's prefix. Database pools connections:
 * acquire() reuses an idle connection taken under m_mutex or opens a new one, and on SQLite
 * attaches the WAL checkpointer. The handle's deleter puts a healthy connection back while fewer
 * than 32 are idle, and because it captures this, the Database must outlive every handle it gave
 * out.
 */
#include "store/database.h"

namespace qvo::store {

// Engine-specific parts, defined beside each engine.
bool isSqliteConstraintUnique(int code);
bool isSqliteConstraintForeignKey(int code);
void attachCheckpointer(WalCheckpointer& checkpointer, Connection& connection);

bool DbError::isConstraintUnique() const {
    // An empty SQLSTATE marks an error built from an SQLite result code, so the engine-specific
    // check decides; otherwise the PostgreSQL state is compared as text.
    return m_sqlstate.empty() ? isSqliteConstraintUnique(m_code) : m_sqlstate == "23505";
}

bool DbError::isConstraintForeignKey() const {
    return m_sqlstate.empty() ? isSqliteConstraintForeignKey(m_code) : m_sqlstate == "23503";
}

bool isPostgresLocation(std::string_view location) {
    // The prefix test is case-sensitive; any other location, such as a plain file path, opens as
    // SQLite.
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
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
        // Objects and arrays are bound as their serialized JSON text, so the array [1,2] is bound
        // as the text "[1,2]".
        return bindOne(index, std::string_view(boost::json::serialize(value)));
    }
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
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto name = m_impl->columnName(i);
        // The kind is read for each row and column, so one column can come out as an integer in
        // one row and as null in another; every kind other than null, integer and real is read
        // through textView.
        switch (m_impl->kind(i)) {
        case ColumnKind::null:
            out[name] = nullptr;
            break;
        case ColumnKind::integer:
            out[name] = int64(i);
            break;
        case ColumnKind::real:
            out[name] = real(i);
            break;
        default:
            out[name] = textView(i);
        }
    }
    return out;
}

Connection::Connection(const std::string& location)
    : m_backend(isPostgresLocation(location) ? openPostgres(location) : openSqlite(location)) {}

Connection::Connection(std::unique_ptr<ConnectionBackend> backend) : m_backend(std::move(backend)) {}

Connection::~Connection() = default;

Statement Connection::prepare(std::string_view sql) {
    auto prepared = m_backend->prepare(sql);
    // Statement keeps the backend's release callback and calls it once when it is destroyed,
    // handing the statement back to the backend.
    return Statement(prepared.statement, std::move(prepared.release));
}

Database::Database(std::string location)
    : m_location(std::move(location)), m_engine(isPostgresLocation(m_location) ? Engine::postgres : Engine::sqlite) {
    if (m_engine == Engine::sqlite)
        m_checkpointer = std::make_unique<WalCheckpointer>(m_location);
}

Database::~Database() = default;

Database::Handle Database::acquire() {
    std::unique_ptr<Connection> conn;
    {
        // The mutex is held only while popping an idle connection; a new connection is opened
        // outside the lock, so a slow open does not hold up other acquire or release calls.
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            conn = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!conn) {
        conn = std::make_unique<Connection>(m_location);
        if (m_checkpointer)
            attachCheckpointer(*m_checkpointer, *conn);
    }
    return Handle(conn.release(), [this](Connection* c) {
        std::unique_ptr<Connection> owned(c);
        // A broken connection is simply destroyed, and so is any connection returned while 32 are
        // already idle, when owned goes out of scope.
        if (!owned->healthy())
            return;
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < 32)
            m_idle.push_back(std::move(owned));
    });
}

} // namespace qvo::store
