// The PostgreSQL engine over libpq: one server connection per store connection, statements prepared
// once per connection (named by a counter) and run with text parameters whose types the server
// infers, results read whole. Column values come back as the same kinds SQLite gives: integers
// (including booleans as 0/1 and whole numerics), reals, text and bytes.
#include "store/backend.h"
#include "store/database.h"
#include "store/pg_dialect.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

namespace qvo::store {

namespace {

// Type ids of the built-in types (pg_type.oid); stable across server versions.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// Throws the server's error; the caller still owns (and frees) the result.
[[noreturn]] void failWith(PGresult* result, PGconn* conn, const char* what) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = std::string(what) + (result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    throw DbError(std::string(state ? state : "08000"), message);
}

// A result that is freed however the caller leaves.
struct Result {
    PGresult* r = nullptr;
    explicit Result(PGresult* result) : r(result) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

void expectOk(PGresult* result, PGconn* conn, const char* what) {
    auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        failWith(result, conn, what);
}

class PgConnection;

class PgStatement final : public StatementBackend {
public:
    // name empty: a one-off that runs its SQL text directly.
    PgStatement(PgConnection& conn, std::string name, std::string sql, int parameterCount)
        : m_conn(conn), m_name(std::move(name)), m_sql(std::move(sql)),
          m_values(static_cast<size_t>(parameterCount)), m_isNull(static_cast<size_t>(parameterCount), 1),
          m_formats(static_cast<size_t>(parameterCount), 0) {}
    ~PgStatement() override { PQclear(m_result); }

    void reset() {
        PQclear(m_result);
        m_result = nullptr;
        m_row = -1;
        m_rows = 0;
        std::fill(m_isNull.begin(), m_isNull.end(), 1);
        std::fill(m_formats.begin(), m_formats.end(), 0);
    }

    void bindInt(int index, std::int64_t value) override { set(index, std::to_string(value), 0); }
    void bindReal(int index, double value) override {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        set(index, std::string(buffer, end), 0);
    }
    void bindText(int index, std::string_view value) override { set(index, std::string(value), 0); }
    void bindBlob(int index, std::string_view bytes) override { set(index, std::string(bytes), 1); }
    void bindNull(int index) override {
        slot(index);
        m_isNull[static_cast<size_t>(index - 1)] = 1;
    }

    bool step() override;
    int columnCount() const override { return m_result ? PQnfields(m_result) : 0; }
    const char* columnName(int column) const override { return PQfname(m_result, column); }
    ColumnKind kind(int column) const override {
        if (PQgetisnull(m_result, m_row, column))
            return ColumnKind::null;
        switch (PQftype(m_result, column)) {
        case kBool:
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return ColumnKind::integer;
        case kFloat4:
        case kFloat8:
            return ColumnKind::real;
        case kNumeric: {
            std::string_view v = value(column);
            return v.find_first_of(".eEN") == std::string_view::npos ? ColumnKind::integer : ColumnKind::real;
        }
        case kBytea:
            return ColumnKind::blob;
        default:
            return ColumnKind::text;
        }
    }
    std::int64_t int64(int column) const override {
        if (PQgetisnull(m_result, m_row, column))
            return 0;
        std::string_view v = value(column);
        if (PQftype(m_result, column) == kBool)
            return v == "t" ? 1 : 0;
        std::int64_t out = 0;
        auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        if (ec != std::errc() || ptr != v.data() + v.size())
            return static_cast<std::int64_t>(real(column));
        return out;
    }
    double real(int column) const override {
        if (PQgetisnull(m_result, m_row, column))
            return 0;
        return std::strtod(PQgetvalue(m_result, m_row, column), nullptr);
    }
    std::string_view textView(int column) const override {
        if (PQgetisnull(m_result, m_row, column))
            return {};
        return value(column);
    }
    std::string blob(int column) const override {
        if (PQgetisnull(m_result, m_row, column))
            return {};
        size_t length = 0;
        auto* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(m_result, m_row, column)),
                                      &length);
        if (!bytes)
            return {};
        std::string out(reinterpret_cast<const char*>(bytes), length);
        PQfreemem(bytes);
        return out;
    }

private:
    std::string_view value(int column) const {
        return {PQgetvalue(m_result, m_row, column), static_cast<size_t>(PQgetlength(m_result, m_row, column))};
    }
    void slot(int index) {
        if (index < 1 || index > static_cast<int>(m_values.size()))
            throw DbError(std::string("08P01"), "postgres: bind position " + std::to_string(index) +
                                                    " out of range for " + m_sql.substr(0, 80));
    }
    void set(int index, std::string text, int format) {
        slot(index);
        auto i = static_cast<size_t>(index - 1);
        m_values[i] = std::move(text);
        m_isNull[i] = 0;
        m_formats[i] = format;
    }

    PgConnection& m_conn;
    std::string m_name;
    std::string m_sql;
    std::vector<std::string> m_values;
    std::vector<char> m_isNull;
    std::vector<int> m_formats;
    PGresult* m_result = nullptr;
    int m_row = -1;
    int m_rows = 0;
};

class PgConnection final : public ConnectionBackend {
public:
    explicit PgConnection(const std::string& url) : m_conn(PQconnectdb(url.c_str())) {
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            std::string message = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            m_conn = nullptr;
            // The address may carry a password: name only the server's answer.
            throw DbError(std::string("08001"), "cannot connect to PostgreSQL: " + message);
        }
        // Notices ("relation already exists, skipping") are not errors and have no reader here.
        PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
        execScript("SET TIME ZONE 'UTC'");
    }
    ~PgConnection() override {
        m_cache.clear();
        PQfinish(m_conn);
    }

    Engine engine() const override { return Engine::postgres; }
    PGconn* handle() const { return m_conn; }

    Prepared prepare(std::string_view sql) override {
        std::string key(sql);
        StatementCache<PgStatement>::Found found;
        if (auto cached = m_cache.take(key, found); found == StatementCache<PgStatement>::Found::free)
            return cached;
        int count = 0;
        std::string numbered = pg::numberPlaceholders(sql, count);
        if (found == StatementCache<PgStatement>::Found::busy) {
            // The cached copy is busy (used again while open): a one-off run without preparing.
            return {new PgStatement(*this, {}, std::move(numbered), count), [](StatementBackend* s) { delete s; }};
        }
        std::string name = "q" + std::to_string(++m_statementCounter);
        Result prepared(PQprepare(m_conn, name.c_str(), numbered.c_str(), count, nullptr));
        expectOk(prepared.r, m_conn, "postgres prepare: ");
        return m_cache.add(std::move(key), std::make_unique<PgStatement>(*this, name, std::move(numbered), count));
    }

    void execScript(std::string_view sql) override {
        if (m_pendingBegin) {
            // A transaction that ends before any statement ran was never opened on the server.
            if (sql == "COMMIT") {
                m_pendingBegin = nullptr;
                m_pendingKeys.clear();
                return;
            }
            sendPendingBegin();
        }
        Result result(PQexec(m_conn, std::string(sql).c_str()));
        expectOk(result.r, m_conn, "postgres: ");
        m_changes = std::atoi(PQcmdTuples(result.r));
    }
    // BEGIN is not sent on its own: it travels with the transaction's first statement in one round trip
    // (libpq's pipeline mode), and a transaction without statements costs none.
    void begin(TransactionKind kind) override {
        m_pendingBegin = kind == TransactionKind::read ? kBeginRead : kind == TransactionKind::write ? kBeginWrite : kBeginKeyed;
    }
    void rollbackQuietly() override {
        if (m_pendingBegin) {
            m_pendingBegin = nullptr;
            m_pendingKeys.clear();
            return;
        }
        PQclear(PQexec(m_conn, "ROLLBACK"));
    }
    std::int64_t lastInsertId() override {
        if (m_pendingBegin)
            sendPendingBegin();
        Result result(PQexec(m_conn, "SELECT lastval()"));
        expectOk(result.r, m_conn, "postgres: ");
        return std::atoll(PQgetvalue(result.r, 0, 0));
    }
    int changes() const override { return m_changes; }
    void lockKey(std::string_view key) override {
        // A key locked before the transaction's first statement travels with its BEGIN.
        if (m_pendingBegin) {
            m_pendingKeys.emplace_back(key);
            return;
        }
        auto prepared = prepare(kLockKey);
        prepared.statement->bindText(1, key);
        prepared.statement->step();
        prepared.release(prepared.statement);
    }
    bool tableExists(std::string_view name) override {
        if (m_pendingBegin)
            sendPendingBegin();
        std::string value(name);
        const char* values[] = {value.c_str()};
        Result result(PQexecParams(m_conn,
                                   "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                                   "AND table_name = $1",
                                   1, nullptr, values, nullptr, nullptr, 0));
        expectOk(result.r, m_conn, "postgres: ");
        return PQntuples(result.r) > 0;
    }
    bool healthy() const override {
        return PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    }

    // Runs a statement (after the pending BEGIN, if any); the result belongs to the caller.
    PGresult* run(const std::string& name, const std::string& sql, const std::vector<std::string>& values,
                  const std::vector<char>& isNull, const std::vector<int>& formats) {
        const size_t n = values.size();
        std::vector<const char*> pointers(n);
        std::vector<int> lengths(n);
        for (size_t i = 0; i < n; ++i) {
            pointers[i] = isNull[i] ? nullptr : values[i].data();
            lengths[i] = static_cast<int>(values[i].size());
        }
        const int count = static_cast<int>(n);
        PGresult* result = nullptr;
        if (m_pendingBegin) {
            result = runAfterBegin([&] {
                return name.empty() ? PQsendQueryParams(m_conn, sql.c_str(), count, nullptr, pointers.data(),
                                                        lengths.data(), formats.data(), 0)
                                    : PQsendQueryPrepared(m_conn, name.c_str(), count, pointers.data(), lengths.data(),
                                                          formats.data(), 0);
            });
        } else {
            result = name.empty() ? PQexecParams(m_conn, sql.c_str(), count, nullptr, pointers.data(), lengths.data(),
                                                 formats.data(), 0)
                                  : PQexecPrepared(m_conn, name.c_str(), count, pointers.data(), lengths.data(),
                                                   formats.data(), 0);
        }
        try {
            expectOk(result, m_conn, "postgres: ");
        } catch (...) {
            PQclear(result);
            throw;
        }
        m_changes = std::atoi(PQcmdTuples(result));
        return result;
    }

private:
    static constexpr const char* kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
    // One writer at a time on the whole store, as SQLite's BEGIN IMMEDIATE gives, so that a
    // transaction's reads still hold when it writes — across every instance on this database.
    // A keyed transaction holds the same lock shared: it waits only for write transactions, and keyed
    // ones wait for each other per key.
    static constexpr const char* kBeginWrite = "BEGIN";
    static constexpr const char* kBeginKeyed = "BEGIN ";
    // The two-argument form keeps these keys apart from the store-wide lock's.
    static constexpr const char* kLockKey = "SELECT pg_advisory_xact_lock(1, hashtext(?))";

    // A statement of the pending BEGIN: its text and at most one text parameter.
    struct BeginStatement {
        std::string sql;
        std::optional<std::string> parameter;
        int send(PGconn* conn) const {
            const char* value = parameter ? parameter->c_str() : nullptr;
            return PQsendQueryParams(conn, sql.c_str(), parameter ? 1 : 0, nullptr, &value, nullptr, nullptr, 0);
        }
        PGresult* exec(PGconn* conn) const {
            const char* value = parameter ? parameter->c_str() : nullptr;
            return PQexecParams(conn, sql.c_str(), parameter ? 1 : 0, nullptr, &value, nullptr, nullptr, 0);
        }
    };

    // BEGIN, the store-wide lock of its kind and the keys locked so far; takes them off the connection.
    std::vector<BeginStatement> takePendingBegin() {
        std::vector<BeginStatement> out{{m_pendingBegin, std::nullopt}};
        const std::string key = std::to_string(pg::kWriteLock);
        if (m_pendingBegin == kBeginWrite)
            out.push_back({"SELECT pg_advisory_xact_lock(" + key + ")", std::nullopt});
        else if (m_pendingBegin == kBeginKeyed)
            out.push_back({"SELECT pg_advisory_xact_lock_shared(" + key + ")", std::nullopt});
        for (auto& k : m_pendingKeys)
            out.push_back({"SELECT pg_advisory_xact_lock(1, hashtext($1))", std::move(k)});
        m_pendingKeys.clear();
        m_pendingBegin = nullptr;
        return out;
    }

    void sendPendingBegin() {
        for (const auto& statement : takePendingBegin()) {
            Result result(statement.exec(m_conn));
            expectOk(result.r, m_conn, "postgres: ");
        }
    }

    // Sends the pending BEGIN (and write lock) and then the statement `send` queues, in one pipeline;
    // answers the statement's result (or throws what failed first).
    template <typename Send> PGresult* runAfterBegin(Send&& send) {
        auto statements = takePendingBegin();
        if (!PQenterPipelineMode(m_conn))
            failWith(nullptr, m_conn, "postgres pipeline: ");
        for (const auto& statement : statements)
            statement.send(m_conn);
        send();
        PQpipelineSync(m_conn);
        PGresult* failure = nullptr;
        PGresult* result = nullptr;
        for (size_t i = 0; i <= statements.size(); ++i) {
            while (PGresult* r = PQgetResult(m_conn)) {
                auto status = PQresultStatus(r);
                const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
                if (i == statements.size() && !result && (ok || !failure)) {
                    result = r;
                } else if (!ok && !failure && status != PGRES_PIPELINE_ABORTED) {
                    failure = r;
                } else {
                    PQclear(r);
                }
            }
        }
        // The sync point closes the pipeline.
        while (PGresult* r = PQgetResult(m_conn)) {
            auto status = PQresultStatus(r);
            PQclear(r);
            if (status == PGRES_PIPELINE_SYNC)
                break;
        }
        PQexitPipelineMode(m_conn);
        if (failure) {
            PQclear(result);
            Result owned(failure);
            failWith(failure, m_conn, "postgres: ");
        }
        if (!result)
            failWith(nullptr, m_conn, "postgres: ");
        return result;
    }

    const char* m_pendingBegin = nullptr;
    std::vector<std::string> m_pendingKeys;
    PGconn* m_conn = nullptr;
    int m_changes = 0;
    long m_statementCounter = 0;
    StatementCache<PgStatement> m_cache;
};

bool PgStatement::step() {
    if (!m_result) {
        m_result = m_conn.run(m_name, m_sql, m_values, m_isNull, m_formats);
        m_rows = PQntuples(m_result);
        m_row = -1;
    }
    if (m_row + 1 >= m_rows) {
        m_row = m_rows;
        return false;
    }
    ++m_row;
    return true;
}

} // namespace

std::unique_ptr<ConnectionBackend> openPostgres(const std::string& url) { return std::make_unique<PgConnection>(url); }

} // namespace qvo::store
