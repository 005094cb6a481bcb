// Microsoft SQL Server through unixODBC and the FreeTDS driver (registered as
// "FreeTDS"). Text crosses as UTF-16 (the W calls); values bind as ODBC
// parameters; the command time-out is the statement's query time-out.
// FreeTDS cuts text and image values at its default text size unless told
// otherwise, which would silently truncate photos: every session first sets
// TEXTSIZE to the largest value.
// The protocol version is pinned to TDS 7.4 (SQL Server 2012 and later): left
// to "auto", FreeTDS answers a server that accepts the connection and stays
// silent by retrying with the old TDS 5.0 login, endlessly and with the
// password in clear text.
// Encryption is required: the login carries the password only obfuscated, so
// it never goes out without TLS, and a server that cannot encrypt is refused.
// The server's certificate is not verified (SQL Servers mostly run on a
// self-made one), so the channel is private but the server not authenticated.
// FreeTDS bounds each wait of the login by the login time-out, not the whole
// login: a watch bounds the attempt as a whole.
// A request is bounded by its time-out and the grace, as every engine's is
// (AnswerWatch.h): FreeTDS does not tell its socket, so the connect watch finds
// it and the session pins a duplicate, which the answer watch shuts down.
#include "ConnectWatch.h"
#include "SqlEngines.h"
#include "SqlPlaceholders.h"
#include "SqlRefusal.h"

#include <sql.h>
#include <sqlext.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace zv {

namespace {

constexpr SQLULEN kMaxInlineChars = 4000;   // nvarchar(n) limit; longer values bind as max
constexpr SQLULEN kMaxInlineBytes = 8000;   // varbinary(n) limit
constexpr int kDefaultPort = 1433;

std::vector<SQLWCHAR> wide(const QString& s)
{
    std::vector<SQLWCHAR> out(static_cast<std::size_t>(s.size()) + 1, 0);
    for (qsizetype i = 0; i < s.size(); ++i)
        out[static_cast<std::size_t>(i)] = s.at(i).unicode();
    return out;
}

QString fromWide(const SQLWCHAR* s, qsizetype length)
{
    return QString(reinterpret_cast<const QChar*>(s), length);
}

// SQL Server's closing word on a refused login, which FreeTDS ranks before
// the server's reason (a database it cannot open for the login).
constexpr SQLINTEGER kLoginFailed = 18456;

// The diagnostic records of a handle as an error: their texts, and the code
// of the first, or of the reason that follows a failed login.
SqlError diagnostics(SQLSMALLINT type, SQLHANDLE handle, const QString& fallback)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    QString text;
    QString sqlState;
    long long code = 0;
    for (SQLSMALLINT record = 1;
         SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, record, state, &native, message, 1024, &length)); ++record) {
        if (record == 1 || (code == kLoginFailed && native != 0 && native != kLoginFailed)) {
            sqlState = fromWide(state, 5);
            code = native;
        }
        if (!text.isEmpty())
            text += '\n';
        text += fromWide(message, std::min<qsizetype>(length, 1023));
    }
    return SqlRefusalNamed(SqlFamily::MsSql, SqlError(text.isEmpty() ? fallback : text, code, sqlState));
}

// FreeTDS's code of a login that failed without a reason of its own or of the
// server's: the pre-login exchange went wrong, and with encryption required
// that is above all a server that cannot or will not encrypt.
constexpr SQLINTEGER kConnectionFailed = 20002;

bool onlyConnectionFailed(SQLHDBC dbc)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    bool failed = false;
    for (SQLSMALLINT record = 1;
         SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, record, state, &native, message, 1024, &length)); ++record) {
        if (native == kConnectionFailed)
            failed = true;
        else if (native != 0)
            return false;
    }
    return failed;
}

class StatementHandle {
public:
    explicit StatementHandle(SQLHDBC dbc)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_)))
            throw diagnostics(SQL_HANDLE_DBC, dbc, QStringLiteral("ODBC: cannot allocate a statement"));
    }
    ~StatementHandle() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    SQLHSTMT get() const { return handle_; }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// A value as it must stand in the connect string to reach the server exactly.
// FreeTDS reads a braced value raw up to the first "}" that ";" or the end
// follows (it keeps a doubled "}}" doubled), and a bare value up to the first
// ";". So a value without "}" goes braced, and one with "}" bare, which needs it
// to hold no ";" and not to start with "{". Any other value has no form that
// arrives intact, and a NUL would cut the string short: both are refused.
QString connectValue(const QString& value, const char* ru, const char* en)
{
    const bool bareUsable = !value.contains(';') && !value.startsWith('{');
    if (value.contains(QChar(0)) || (value.contains('}') && !bareUsable)) {
        throw SqlError(QStringLiteral("%1: значение нельзя передать SQL Server без искажения (символ \"}\" допустим "
                                      "только в значении без \";\", которое не начинается с \"{\"; нулевой символ "
                                      "недопустим). / The %2 cannot reach SQL Server intact (\"}\" is allowed only "
                                      "in a value without \";\" that does not start with \"{\"; NUL is not allowed).")
                           .arg(QString::fromUtf8(ru), QString::fromUtf8(en)));
    }
    return value.contains('}') ? value : '{' + value + '}';
}

// "host,port" is the usual way to name a port; "host\instance" FreeTDS resolves
// itself; a host alone is the default instance on 1433, which FreeTDS must be
// told: with the protocol version "auto" of its configuration it has no port of
// its own for a connect string and fails before sending anything.
void splitServer(const SqlEngineConfig& c, QString& server, QString& port)
{
    server = c.host.isEmpty() ? QStringLiteral("localhost") : c.host;
    port = c.port > 0 ? QString::number(c.port) : QString();
    const qsizetype comma = server.indexOf(',');
    if (comma > 0) {
        port = server.mid(comma + 1).trimmed();
        server = server.left(comma).trimmed();
    }
    if (port.isEmpty() && !server.contains('\\'))
        port = QString::number(kDefaultPort);
}

struct TServerEnd {
    QString host;
    int port = 0;  // 0: an instance whose port FreeTDS asks the server for
};

TServerEnd serverEnd(const SqlEngineConfig& c)
{
    QString server;
    QString port;
    splitServer(c, server, port);
    TServerEnd end;
    const qsizetype backslash = server.indexOf('\\');
    end.host = backslash >= 0 ? server.left(backslash) : server;
    end.port = port.toInt();  // 0 for an instance, as no port was named
    return end;
}

// The fixed settings come first, before any value from outside.
QString connectString(const SqlEngineConfig& c)
{
    QString server;
    QString port;
    splitServer(c, server, port);
    QString connect = QStringLiteral("DRIVER={FreeTDS};TDS_Version=7.4;Encryption=require;ClientCharset=UTF-8;");
    connect += QStringLiteral("SERVER=%1;").arg(connectValue(server, "Сервер", "server"));
    if (!port.isEmpty())
        connect += QStringLiteral("PORT=%1;").arg(connectValue(port, "Порт", "port"));
    if (!c.database.isEmpty())
        connect += QStringLiteral("DATABASE=%1;").arg(connectValue(c.database, "База данных", "database name"));
    if (c.userSet) {
        connect += QStringLiteral("UID=%1;PWD=%2;")
                       .arg(connectValue(c.userName, "Имя пользователя", "user name"),
                            connectValue(c.password, "Пароль", "password"));
    }
    return connect;
}

// unixODBC's driver manager keeps some of its state in process-wide buffers
// without a lock (the path of its configuration, read as a connection opens):
// SQL Server sessions open and close one at a time. Each open is bounded
// from when its turn comes, so a turn never waits long; the program's close
// ends an open's wait for its turn as it ends a request (SqlAbandonRequests,
// SqlBeginClosing).
class TOdbcTurn {
public:
    enum class TWait { ForAsLongAsItTakes, UntilTheClose };

    explicit TOdbcTurn(TWait wait)
    {
        TTurns& t = Turns();
        if (wait == TWait::ForAsLongAsItTakes) {
            std::unique_lock l(t.lock);
            t.freed.wait(l, [&] { return !t.busy; });
            t.busy = true;
            return;
        }
        bool ended = false;  // guarded by t.lock
        const TAnswerWatch watch(std::chrono::hours(24), [&] {
            {
                std::lock_guard g(t.lock);
                ended = true;
            }
            t.freed.notify_all();
        });
        std::unique_lock l(t.lock);
        t.freed.wait(l, [&] { return !t.busy || ended; });
        if (t.busy)
            throw SqlError(QStringLiteral("Подключение к БД прервано: программа завершается"));
        t.busy = true;
    }

    ~TOdbcTurn()
    {
        {
            std::lock_guard l(Turns().lock);
            Turns().busy = false;
        }
        Turns().freed.notify_all();
    }

    TOdbcTurn(const TOdbcTurn&) = delete;
    TOdbcTurn& operator=(const TOdbcTurn&) = delete;

private:
    struct TTurns {
        std::mutex lock;
        std::condition_variable freed;
        bool busy = false;
    };

    static TTurns& Turns()
    {
        static TTurns turns;
        return turns;
    }
};

}  // namespace

class OdbcSqlSession : public SqlSessionBase {
public:
    explicit OdbcSqlSession(const SqlEngineConfig& c) : SqlSessionBase(SqlFamily::MsSql, SqlTextEncoding::Utf8, c)
    {
        const auto bound = c.loginTimeoutSec > 0 ? std::chrono::milliseconds(std::chrono::seconds(c.loginTimeoutSec))
                                                 : std::chrono::milliseconds(std::chrono::hours(24));
        const TServerEnd end = serverEnd(c);
        {
            const auto asked = std::chrono::steady_clock::now();
            const TOdbcTurn turn(TOdbcTurn::TWait::UntilTheClose);
            connect(c, end, bound, asked);
        }
        server_ = end.host + ':' + QString::number(end.port > 0 ? end.port : peerPort(pinnedSocket()));
        connected_ = true;
        try {
            exec(QStringLiteral("SET TEXTSIZE 2147483647"), {}, 0);
        } catch (...) {
            const TOdbcTurn turn(TOdbcTurn::TWait::ForAsLongAsItTakes);
            release();
            throw;
        }
    }

    ~OdbcSqlSession() override
    {
        const TOdbcTurn turn(TOdbcTurn::TWait::ForAsLongAsItTakes);
        release();
    }

    // Bounded like every engine's request: past its time-out and the grace the
    // connection is cut, whatever FreeTDS does with its attention meanwhile.
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override
    {
        // At the query time-out FreeTDS asks the server to stop the statement;
        // a server that does not answer that either is dropped by FreeTDS
        // itself: the same silence, told the same way. Otherwise FreeTDS
        // words a lost connection as it likes ("Unknown error" for a reset):
        // its socket tells what happened.
        return answeredOrGone(timeoutMs, [&] { return run(sql, params, timeoutMs); },
                              [this](const SqlError& e) -> std::optional<SqlNoAnswer::TCause> {
                                  if (!connectionDead())
                                      return std::nullopt;
                                  if (e.sqlState() == QLatin1String("HYT00"))
                                      return SqlNoAnswer::TCause::Silence;
                                  return SqlSocketLoss(pinnedSocket());
                              });
    }

private:
    // Logs in, within `bound` from when the attempt's turn came; on failure
    // lets every handle go. A time-out says how long the attempt took since it
    // was `asked` for, the wait for its turns included.
    void connect(const SqlEngineConfig& c, const TServerEnd& end, std::chrono::milliseconds bound,
                 std::chrono::steady_clock::time_point asked)
    {
        const QString connect = connectString(c);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
            throw SqlError(QStringLiteral("ODBC: cannot allocate an environment"));
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
            release();
            throw SqlError(QStringLiteral("ODBC: cannot allocate a connection"));
        }
        if (c.loginTimeoutSec > 0) {
            const auto seconds = static_cast<SQLULEN>(c.loginTimeoutSec);
            SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
        }

        std::vector<SQLWCHAR> text = wide(connect);
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = SQL_ERROR;
        bool expired = false;
        int seconds = c.loginTimeoutSec;
        {
            // The watch also finds the connection's socket, which FreeTDS does not tell.
            TConnectWatch watch(end.host, end.port, bound);
            const auto started = std::chrono::steady_clock::now();
            rc = SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
            if (SQL_SUCCEEDED(rc)) {
                const int found = watch.DuplicateAttemptSocket();
                if (const int pinned = pinSocket(found); pinned >= 0)
                    SetSocketAliveChecks(pinned);
                if (found >= 0)
                    ::close(found);  // the pinned duplicate keeps the socket
            }
            // FreeTDS's own time-out may end a silent attempt a moment before the watch would.
            expired = watch.Finish()
                   || (c.loginTimeoutSec > 0 && !SQL_SUCCEEDED(rc)
                       && std::chrono::steady_clock::now() - started >= std::chrono::seconds(c.loginTimeoutSec));
            seconds = static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked).count());
        }
        if (SQL_SUCCEEDED(rc) && expired) {
            // Logged in only as the deadline passed: its socket may be shut down
            // already, so the connection is let go.
            SQLDisconnect(dbc_);
            release();
            throw SqlError(ConnectTimedOutText(seconds, QStringLiteral("the login completed only at the deadline and was closed")));
        }
        if (!SQL_SUCCEEDED(rc)) {
            SqlError error = diagnostics(SQL_HANDLE_DBC, dbc_, QStringLiteral("ODBC: cannot connect to %1").arg(c.host));
            const bool noTls = !expired && onlyConnectionFailed(dbc_);
            release();
            if (expired)
                throw SqlError(ConnectTimedOutText(seconds, error.text()), error.nativeCode(), error.sqlState());
            if (noTls) {
                throw SqlError(QStringLiteral("SQL Server не установил шифрованное соединение: шифрование (TLS) "
                                              "обязательно, а сервер его не поддерживает или прервал согласование. ")
                                   + error.text(),
                               error.nativeCode(), error.sqlState());
            }
            if (SqlFaultOf(SqlFamily::MsSql, error) == TSqlFault::Unreachable) {
                const QString server = end.port > 0 ? end.host + ':' + QString::number(end.port) : c.host;
                throw SqlError(SqlUnreachableText(server, error.text()), error.nativeCode(), error.sqlState());
            }
            throw error;
        }
    }

    bool connectionDead() const
    {
        SQLUINTEGER dead = SQL_CD_FALSE;
        return SQL_SUCCEEDED(SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
    }

    // The port a socket reached (an instance's, which FreeTDS asked the server's host for); 0 when unknown.
    static int peerPort(int fd)
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            return 0;
        if (peer.ss_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        if (peer.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
        return 0;
    }

    SqlResult run(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs)
    {
        StatementHandle stmt(dbc_);
        const auto seconds = static_cast<SQLULEN>(std::max(1, (serverTimeoutMs(timeoutMs) + 999) / 1000));
        SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);

        QString text = sql;
        // Bound data must stay in place until the statement has run.
        std::vector<std::vector<SQLWCHAR>> wideValues;
        std::vector<QByteArray> byteValues;
        std::vector<qint64> intValues;
        std::vector<double> doubleValues;
        std::vector<SQLLEN> indicators;
        if (!params.empty()) {
            const SqlPlaceholders parts = SqlPlaceholders::parse(sql, SqlFamily::MsSql, static_cast<int>(params.size()));
            text = parts.pieces().join('?');
            const std::size_t count = parts.valueIndexes().size();
            wideValues.reserve(count);
            byteValues.reserve(count);
            intValues.reserve(count);
            doubleValues.reserve(count);
            indicators.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                const SqlValue& v = params[static_cast<std::size_t>(parts.valueIndexes()[i])];
                bindParameter(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), v, indicators[i], wideValues, byteValues,
                              intValues, doubleValues);
            }
        }

        std::vector<SQLWCHAR> statement = wide(text);
        const SQLRETURN rc = SQLExecDirectW(stmt.get(), statement.data(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            throw diagnostics(SQL_HANDLE_STMT, stmt.get(), QStringLiteral("ODBC: the statement failed"));

        // The first result with columns is the answer; the rest are drained.
        SqlResult result;
        bool haveResult = false;
        for (;;) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt.get(), &columns);
            if (columns > 0 && !haveResult) {
                result = read(stmt.get(), columns);
                haveResult = true;
            }
            const SQLRETURN more = SQLMoreResults(stmt.get());
            if (more == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(more))
                throw diagnostics(SQL_HANDLE_STMT, stmt.get(), QStringLiteral("ODBC: the statement failed"));
        }
        return result;
    }

    void release()
    {
        if (connected_)
            SQLDisconnect(dbc_);
        connected_ = false;
        if (dbc_ != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_ != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env_);
        dbc_ = SQL_NULL_HDBC;
        env_ = SQL_NULL_HENV;
    }

    static void bindParameter(SQLHSTMT stmt, SQLUSMALLINT number, const SqlValue& v, SQLLEN& indicator,
                              std::vector<std::vector<SQLWCHAR>>& wideValues, std::vector<QByteArray>& byteValues,
                              std::vector<qint64>& intValues, std::vector<double>& doubleValues)
    {
        SQLRETURN rc;
        if (const auto* i = std::get_if<qint64>(&v)) {
            intValues.push_back(*i);
            indicator = 0;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &intValues.back(), 0,
                                  &indicator);
        } else if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d)) {
            doubleValues.push_back(*d);
            indicator = 0;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &doubleValues.back(), 0,
                                  &indicator);
        } else if (const auto* s = std::get_if<QString>(&v)) {
            wideValues.push_back(wide(*s));
            const auto chars = static_cast<SQLULEN>(s->size());
            indicator = static_cast<SQLLEN>(chars * sizeof(SQLWCHAR));
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  chars > kMaxInlineChars ? SQL_WLONGVARCHAR : SQL_WVARCHAR, std::max<SQLULEN>(chars, 1), 0,
                                  wideValues.back().data(), indicator, &indicator);
        } else if (const auto* b = std::get_if<QByteArray>(&v)) {
            byteValues.push_back(*b);
            const auto size = static_cast<SQLULEN>(b->size());
            indicator = static_cast<SQLLEN>(size);
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_BINARY,
                                  size > kMaxInlineBytes ? SQL_LONGVARBINARY : SQL_VARBINARY, std::max<SQLULEN>(size, 1), 0,
                                  byteValues.back().data(), indicator, &indicator);
        } else {
            indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &indicator);
        }
        if (!SQL_SUCCEEDED(rc))
            throw diagnostics(SQL_HANDLE_STMT, stmt, QStringLiteral("ODBC: cannot bind a value"));
    }

    static SqlResult read(SQLHSTMT stmt, SQLSMALLINT columns)
    {
        SqlResult result;
        std::vector<SQLSMALLINT> types(static_cast<std::size_t>(columns));
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            SQLDescribeColW(stmt, c, name, 256, &nameLength, &type, &size, &digits, &nullable);
            result.columns.append(fromWide(name, std::min<qsizetype>(nameLength, 255)));
            types[static_cast<std::size_t>(c - 1)] = type;
        }
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                return result;
            if (!SQL_SUCCEEDED(rc))
                throw diagnostics(SQL_HANDLE_STMT, stmt, QStringLiteral("ODBC: cannot read a row"));
            std::vector<SqlValue> row;
            row.reserve(static_cast<std::size_t>(columns));
            for (SQLSMALLINT c = 1; c <= columns; ++c)
                row.push_back(readValue(stmt, c, types[static_cast<std::size_t>(c - 1)]));
            result.rows.push_back(std::move(row));
        }
    }

    static SqlValue readValue(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type)
    {
        SQLLEN indicator = 0;
        switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT: {
            SQLBIGINT v = 0;
            check(stmt, SQLGetData(stmt, column, SQL_C_SBIGINT, &v, 0, &indicator));
            return indicator == SQL_NULL_DATA ? SqlValue() : SqlValue(static_cast<qint64>(v));
        }
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_DECIMAL:
        case SQL_NUMERIC: {
            double v = 0;
            check(stmt, SQLGetData(stmt, column, SQL_C_DOUBLE, &v, 0, &indicator));
            return indicator == SQL_NULL_DATA ? SqlValue() : SqlValue(v);
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            QByteArray bytes;
            if (!readChunks(stmt, column, SQL_C_BINARY, bytes, 0))
                return SqlValue();
            return bytes;
        }
        default: {
            QByteArray bytes;
            if (!readChunks(stmt, column, SQL_C_WCHAR, bytes, sizeof(SQLWCHAR)))
                return SqlValue();
            return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
        }
        }
    }

    // Reads a long value piece by piece; false when it is NULL. `terminator`
    // is the size of the terminating zero the driver adds to text pieces.
    static bool readChunks(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, QByteArray& out, int terminator)
    {
        char buffer[65536];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA)
                return true;
            check(stmt, rc);
            if (indicator == SQL_NULL_DATA)
                return false;
            const SQLLEN room = static_cast<SQLLEN>(sizeof buffer) - terminator;
            const bool partial = indicator == SQL_NO_TOTAL || indicator > room;
            out.append(buffer, static_cast<qsizetype>(partial ? room - room % std::max(terminator, 1) : indicator));
            if (!partial)
                return true;
        }
    }

    static void check(SQLHSTMT stmt, SQLRETURN rc)
    {
        if (!SQL_SUCCEEDED(rc))
            throw diagnostics(SQL_HANDLE_STMT, stmt, QStringLiteral("ODBC: cannot read a value"));
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

std::unique_ptr<SqlSession> SqlOpenMsSql(const SqlEngineConfig& c)
{
    return std::make_unique<OdbcSqlSession>(c);
}

}  // namespace zv
