// PostgreSQL through libpq. Values travel apart from the statement text
// (PQexecParams); binary values in binary form as bytea. Text is UTF-8 both
// ways. The command time-out is the server's statement_timeout, set whenever it
// changes; a server still silent past it and a grace loses the connection
// (AnswerWatch.h).
//
// The server drops a session of ours that went silent within about 30 s, so
// that it never holds a lock the ACS needs for long (a renewal locks ACS
// tables): a transaction left idle that long ends the session, keep-alive
// probes and a bound on unacknowledged data notice a client host that dropped
// off, and a running statement looks for its client every few seconds. Our
// own cut of a silent connection does not reach a server behind a partition.
// A bound the server refuses (PostgreSQL on Windows has no client connection
// check) is left out, and the session works under the others.
#include "ConnectWatch.h"
#include "SqlEngines.h"
#include "SqlPlaceholders.h"
#include "SqlRefusal.h"

#include <QRegularExpression>

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>

namespace zv {

namespace {

// Type numbers of the built-in types (pg_type.oid), fixed since forever.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

using Clock = std::chrono::steady_clock;

// What a login was doing when its time ran out, in libpq's manner.
QString stageText(ConnStatusType status)
{
    switch (status) {
    case CONNECTION_STARTED:
        return QStringLiteral("waiting for the connection to be made");
    case CONNECTION_SSL_STARTUP:
    case CONNECTION_GSS_STARTUP:
        return QStringLiteral("negotiating encryption");
    case CONNECTION_AUTH_OK:
    case CONNECTION_SETENV:
    case CONNECTION_CHECK_WRITABLE:
    case CONNECTION_CHECK_TARGET:
    case CONNECTION_CHECK_STANDBY:
    case CONNECTION_CONSUME:
        return QStringLiteral("waiting for the server to start the session");
    default:
        return QStringLiteral("waiting for the server's answer");
    }
}

long long sqlStateCode(const QString& state)
{
    bool ok = false;
    const long long code = state.toLongLong(&ok);
    return ok ? code : 0;
}

// The error of a failed login, from its text in libpq's verbose wording (the
// state of an error that ends a login reaches the text only): the state, and
// the text as libpq words it by default.
SqlError loginError(QString text)
{
    static const QRegularExpression state(QStringLiteral(R"((\S+:  )([0-9A-Z]{5}): )"));
    // "LOCATION:  function, file.c:line" (its label translated where libpq is), the last line.
    static const QRegularExpression location(QStringLiteral(R"(\n[^\n]+:  \w+, [\w.]+:\d+\s*$)"));
    const QRegularExpressionMatch m = state.match(text);
    if (!m.hasMatch())
        return SqlError(text);
    text.replace(m.capturedStart(), m.capturedLength(), m.captured(1));
    text.remove(location);
    return SqlError(text.trimmed(), sqlStateCode(m.captured(2)), m.captured(2));
}

}  // namespace

class PgSqlSession : public SqlSessionBase {
public:
    explicit PgSqlSession(const SqlEngineConfig& c) : SqlSessionBase(SqlFamily::PostgreSql, SqlTextEncoding::Utf8, c)
    {
        const QByteArray host = c.host.isEmpty() ? QByteArray("localhost") : c.host.toUtf8();
        const QByteArray port = QByteArray::number(c.port > 0 ? c.port : 5432);
        const QByteArray database = c.database.toUtf8();
        const QByteArray user = c.userName.toUtf8();
        const QByteArray password = c.password.toUtf8();
        const QByteArray timeout = QByteArray::number(c.loginTimeoutSec);
        // A host that drops off the network is noticed by the keep-alive probes;
        // a server that is working on a statement still answers them.
        std::vector<const char*> keys{"host", "port", "client_encoding", "keepalives", "keepalives_idle",
                                      "keepalives_interval", "keepalives_count", "tcp_user_timeout"};
        std::vector<const char*> values{host.constData(), port.constData(), "UTF8", "1", "15", "5", "3", "30000"};
        if (!database.isEmpty()) {
            keys.push_back("dbname");
            values.push_back(database.constData());
        }
        if (c.userSet) {
            keys.push_back("user");
            values.push_back(user.constData());
            keys.push_back("password");
            values.push_back(password.constData());
        }
        if (c.loginTimeoutSec > 0) {
            keys.push_back("connect_timeout");
            values.push_back(timeout.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // libpq's own connect time-out bounds each wait; the login as a whole
        // is driven here, on its non-blocking interface, up to one deadline.
        conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
        if (conn_ == nullptr)
            throw SqlError(QStringLiteral("PostgreSQL: out of memory"));
        PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
        std::optional<Clock::time_point> deadline;
        if (c.loginTimeoutSec > 0)
            deadline = Clock::now() + std::chrono::seconds(c.loginTimeoutSec);
        bool expired = false;
        PostgresPollingStatusType state = PQstatus(conn_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
        while (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
            int wait = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) {
                    expired = true;
                    break;
                }
                wait = static_cast<int>(left);
            }
            pollfd p{PQsocket(conn_), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            const int rc = poll(&p, 1, wait);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc == 0)
                continue;  // the deadline is looked at above
            state = PQconnectPoll(conn_);
        }
        if (state != PGRES_POLLING_OK || PQstatus(conn_) != CONNECTION_OK) {
            QString text = connectionError();
            if (expired) {
                // libpq has begun its line for the address it was trying
                // ("connection to server at ..., port ... failed:") but, cut
                // short here, has no reason to end it with: the time ran out.
                if (text.isEmpty() || text.endsWith(':'))
                    text = (text + QStringLiteral(" timeout expired while ") + stageText(PQstatus(conn_))).trimmed();
                text = ConnectTimedOutText(c.loginTimeoutSec, text);
            }
            PQfinish(conn_);
            conn_ = nullptr;
            throw SqlRefusalNamed(SqlFamily::PostgreSql, loginError(text));
        }
        PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
        pinned_ = pinSocket(PQsocket(conn_));
        server_ = QString::fromUtf8(host) + ':' + QString::fromUtf8(port);
        try {
            setServerBounds();
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }

    ~PgSqlSession() override
    {
        if (conn_ != nullptr)
            PQfinish(conn_);
    }

private:
    // A request under the answer bound; a connection that the keep-alive
    // probes or the bound on unacknowledged data ended meanwhile is reported
    // as the watch would report it (the server and the time waited), one
    // that was reset or closed as such.
    template <class F>
    auto request(int timeoutMs, F&& body) -> decltype(body())
    {
        return answeredOrGone(timeoutMs, body, [this](const SqlError&) -> std::optional<SqlNoAnswer::TCause> {
            if (PQstatus(conn_) != CONNECTION_BAD)
                return std::nullopt;
            return SqlSocketLoss(pinned_);
        });
    }

public:
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override
    {
        return request(timeoutMs, [&] { return run(sql, params, timeoutMs); });
    }

    void rollback() override
    {
        request(0, [&] {
            // Sent as it is: after a failed statement the transaction takes nothing
            // but its end, not even the SET of a time-out.
            ResultPtr res(PQexec(conn_, "ROLLBACK"));
            appliedTimeoutMs_ = -1;  // a SET inside the transaction is undone with it
            read(res.get());
        });
    }

private:
    SqlResult run(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs)
    {
        statement_ = sql;
        applyTimeout(serverTimeoutMs(timeoutMs));
        ResultPtr res;
        if (params.empty()) {
            // Text without values may hold several statements (a function and its trigger).
            res.reset(PQexec(conn_, encode(sql).constData()));
        } else {
            const SqlPlaceholders parts = SqlPlaceholders::parse(sql, SqlFamily::PostgreSql, static_cast<int>(params.size()));
            QString text = parts.numbered('$');

            const int count = static_cast<int>(params.size());
            std::vector<QByteArray> storage(params.size());
            std::vector<Oid> types(params.size(), 0);  // 0: the server infers the type
            std::vector<const char*> values(params.size(), nullptr);
            std::vector<int> lengths(params.size(), 0);
            std::vector<int> formats(params.size(), 0);
            for (int i = 0; i < count; ++i) {
                const SqlValue& v = params[static_cast<std::size_t>(i)];
                if (SqlIsNull(v))
                    continue;
                if (const auto* b = std::get_if<QByteArray>(&v)) {
                    storage[i] = *b;
                    types[i] = kByteaOid;
                    formats[i] = 1;
                } else if (const auto* d = std::get_if<double>(&v)) {
                    if (!std::isfinite(*d))
                        continue;
                    storage[i] = QByteArray::number(*d, 'g', 17);
                } else {
                    storage[i] = encode(SqlToText(v));
                }
                values[i] = storage[i].constData();
                lengths[i] = static_cast<int>(storage[i].size());
            }
            res.reset(PQexecParams(conn_, encode(text).constData(), count, types.data(), values.data(), lengths.data(),
                                   formats.data(), 0));
        }
        return read(res.get());
    }

    // The bounds of the server on this session (above), as far as its
    // version has them and its platform takes them: a server on Windows
    // refuses any client connection check, and the session does without.
    void setServerBounds()
    {
        const int version = PQserverVersion(conn_);
        TOptionalSettings bounds{{"tcp_keepalives_idle", "10"}, {"tcp_keepalives_interval", "5"}, {"tcp_keepalives_count", "3"}};
        if (version >= 90600)
            bounds.push_back({"idle_in_transaction_session_timeout", "30000"});
        if (version >= 120000)
            bounds.push_back({"tcp_user_timeout", "25000"});
        if (version >= 140000)
            bounds.push_back({"client_connection_check_interval", "5000"});
        applyOptional(
            bounds,
            [](const TOptionalSettings& some) {
                QByteArray set;
                for (const TOptionalSetting& s : some)
                    set += "SET " + s.name + " = " + s.value + ';';
                return set;
            },
            [this](const QByteArray& set) {
                request(0, [&] {
                    ResultPtr res(PQexec(conn_, set.constData()));
                    read(res.get());
                });
            });
    }

    QString connectionError() const
    {
        return decode(QByteArray(PQerrorMessage(conn_))).trimmed();
    }

    // The error of a failed statement; without a result the connection itself failed.
    [[noreturn]] void throwError(const PGresult* res) const
    {
        if (res == nullptr)
            throw SqlError(connectionError());
        const QString state = QString::fromLatin1(PQresultErrorField(res, PG_DIAG_SQLSTATE));
        QString text = decode(QByteArray(PQresultErrorMessage(res))).trimmed();
        if (text.isEmpty())
            text = connectionError();
        throw SqlRefusalNamed(SqlFamily::PostgreSql, SqlError(text, sqlStateCode(state), state), statement_);
    }

    void applyTimeout(int timeoutMs)
    {
        if (timeoutMs == appliedTimeoutMs_)
            return;
        const QByteArray set = "SET statement_timeout = " + QByteArray::number(timeoutMs);
        ResultPtr res(PQexec(conn_, set.constData()));
        if (res == nullptr || PQresultStatus(res.get()) != PGRES_COMMAND_OK)
            throwError(res.get());
        appliedTimeoutMs_ = timeoutMs;
    }

    SqlResult read(const PGresult* res) const
    {
        const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY)
            return SqlResult();
        if (status != PGRES_TUPLES_OK)
            throwError(res);
        SqlResult result;
        const int columns = PQnfields(res);
        for (int c = 0; c < columns; ++c)
            result.columns.append(decode(QByteArray(PQfname(res, c))));
        const int rows = PQntuples(res);
        result.rows.reserve(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            std::vector<SqlValue> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
                values.push_back(PQgetisnull(res, r, c) ? SqlValue() : convert(res, r, c));
            result.rows.push_back(std::move(values));
        }
        return result;
    }

    SqlValue convert(const PGresult* res, int row, int column) const
    {
        const char* raw = PQgetvalue(res, row, column);
        const QByteArray text(raw, PQgetlength(res, row, column));
        switch (PQftype(res, column)) {
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kOidOid:
            return text.toLongLong();
        case kFloat4Oid:
        case kFloat8Oid:
        case kNumericOid:
            return text.toDouble();
        case kBoolOid:
            return static_cast<qint64>(text == "t");
        case kByteaOid: {
            size_t length = 0;
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(raw), &length);
            if (bytes == nullptr)
                throw SqlError(QStringLiteral("PostgreSQL: cannot decode a bytea value"));
            QByteArray value(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
            PQfreemem(bytes);
            return value;
        }
        default:
            return decode(text);
        }
    }

    PGconn* conn_ = nullptr;
    int pinned_ = -1;  // our duplicate of the connection's socket
    int appliedTimeoutMs_ = -1;
    QString statement_;  // the one running, for a refusal to name the right it wanted
};

std::unique_ptr<SqlSession> SqlOpenPostgreSql(const SqlEngineConfig& c)
{
    return std::make_unique<PgSqlSession>(c);
}

}  // namespace zv
