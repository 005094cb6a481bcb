// MySQL and MariaDB through libmariadb.
//
// Values are placed into the statement text as literals escaped by the client
// library for the connection's character set (what a prepared statement would
// do, without its limits on which statements can be prepared). The command
// time-out is the server's statement time-out (MariaDB max_statement_time,
// MySQL max_execution_time for reads), set whenever it changes; a server still
// silent past it and a grace loses the connection (AnswerWatch.h).
//
// The library's connect time-out bounds the TCP connect and its read time-out
// each read, so a server that trickles its greeting would hold the login for
// as long as it likes. The library lets every wait on its socket go through a
// function of ours: during the login that wait ends at the login's deadline,
// and during a request at the request's answer bound and a margin, so that the
// answer watch, not the library's read time-out, ends a long request (a refill
// or an installation waits up to 10 minutes).
//
// The server drops a session of ours that went silent within about 30 s, so
// that it never holds a lock the ACS needs for long: it waits at most that
// long for the rest of a command or for us to take its answer, and inside an
// explicit transaction (the only time a lock of ours outlives a statement) at
// most that long for the next command. Outside transactions the server's own
// idle time-out stays: the worker's connections idle for minutes. A bound or
// statement time-out the server refuses (a server without the variable, or a
// proxy in front) is left out, and the session works under the others.
#include "ConnectWatch.h"
#include "SqlEngines.h"
#include "SqlPlaceholders.h"
#include "SqlRefusal.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace zv {

namespace {

constexpr unsigned kBinaryCharset = 63;

// The login methods that never hand the password over readable: the native
// one and ed25519 prove it against the server's scramble, the SHA-256 ones
// send it only encrypted (inside TLS, or with the server's RSA key). The
// clear-text method and "dialog" (PAM) would send it as it is, and no TLS is
// asked for here, so they are not allowed.
constexpr const char* kAllowedLogins = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";
constexpr unsigned kReadWriteTimeoutSec = 60;  // a server that stopped answering, outside requests
// How long the server waits on a silent session of ours (above).
constexpr int kServerBoundSec = 30;
// The library's waits during a request end this long after the answer bound.
constexpr std::chrono::seconds kLibraryMargin{5};

using Clock = std::chrono::steady_clock;

// The deadline of the login this thread is running, if any; whether it passed.
thread_local std::optional<Clock::time_point> tLoginDeadline;
thread_local bool tLoginExpired = false;
// The end of the waits of the request this thread is running, if any; whether it passed.
thread_local std::optional<Clock::time_point> tRequestDeadline;
thread_local bool tRequestExpired = false;

// Waits for the socket as the library would (poll, `timeoutMs` <= 0 for ever),
// but not past the login's deadline; during a request until the request's
// deadline instead of `timeoutMs`. 0 on a time-out, as poll.
int WaitForSocket(my_socket fd, my_bool isRead, int timeoutMs)
{
    for (;;) {
        int wait = timeoutMs > 0 ? timeoutMs : -1;
        if (tRequestDeadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*tRequestDeadline - Clock::now()).count();
            if (left <= 0) {
                tRequestExpired = true;
                return 0;
            }
            wait = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
        }
        if (tLoginDeadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*tLoginDeadline - Clock::now()).count();
            if (left <= 0) {
                tLoginExpired = true;
                return 0;
            }
            wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
        }
        pollfd p{fd, static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
        const int rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0 && tLoginDeadline && Clock::now() >= *tLoginDeadline)
            tLoginExpired = true;
        if (rc == 0 && tRequestDeadline) {
            if (Clock::now() < *tRequestDeadline)
                continue;
            tRequestExpired = true;
        }
        return rc;
    }
}

// The text of a login refused because the server asked for a method that is
// not allowed. The library's text names the method in quotes while it still
// knows it, at the greeting; after the server has switched methods it names an
// empty or a garbled one (a piece of the list of allowed methods). A name that
// is empty, not a method's name or a part of that list cannot be the refused
// method: the text then says that the server switched, and leaves the
// library's misleading text out.
QString LoginRefusedText(const QString& engineText)
{
    const qsizetype open = engineText.indexOf('\'');
    const qsizetype close = open < 0 ? -1 : engineText.indexOf('\'', open + 1);
    const QString method = close > open + 1 ? engineText.mid(open + 1, close - open - 1) : QString();
    static const QRegularExpression methodName(QStringLiteral("^[A-Za-z0-9_]+$"));
    const bool named = methodName.match(method).hasMatch() && !QString::fromLatin1(kAllowedLogins).contains(method);
    const QString allowed = QString::fromLatin1(kAllowedLogins).replace(',', QStringLiteral(", "));
    if (!named)
        return QStringLiteral("Вход отклонён: сервер БД переключился на другой метод входа (какой, клиентская "
                              "библиотека не сообщает), а разрешены только методы, которые не передают пароль в "
                              "открытом виде (%1); пароль серверу не отправлен.")
            .arg(allowed);
    return QStringLiteral("Вход отклонён: сервер БД потребовал метод входа \"%1\", а разрешены только методы, "
                          "которые не передают пароль в открытом виде (%2); пароль серверу не отправлен. %3")
        .arg(method, allowed, engineText);
}

}  // namespace

class MySqlSqlSession : public SqlSessionBase {
public:
    MySqlSqlSession(const SqlEngineConfig& c, SqlTextEncoding encoding, const QByteArray& charset)
        : SqlSessionBase(SqlFamily::MySql, encoding, c)
    {
        conn_ = mysql_init(nullptr);
        if (conn_ == nullptr)
            throw SqlError(QStringLiteral("mysql_init failed"));
        // "localhost" means TCP as on the systems the kinds come from, not the local socket.
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(conn_, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, charset.constData());
        if (c.loginTimeoutSec > 0) {
            const unsigned timeout = static_cast<unsigned>(c.loginTimeoutSec);
            mysql_optionsv(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        }
        mysql_optionsv(conn_, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSec);
        mysql_optionsv(conn_, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSec);
        mysql_optionsv(conn_, MARIADB_OPT_IO_WAIT, &WaitForSocket);
        if (mysql_optionsv(conn_, MARIADB_OPT_RESTRICTED_AUTH, kAllowedLogins) != 0) {
            mysql_close(conn_);
            conn_ = nullptr;
            throw SqlError(QStringLiteral("The MariaDB client library cannot restrict the login methods"));
        }

        const QByteArray host = c.host.isEmpty() ? QByteArray("localhost") : c.host.toUtf8();
        const QByteArray user = c.userName.toUtf8();
        const QByteArray password = c.password.toUtf8();
        const QByteArray database = c.database.toUtf8();
        if (c.loginTimeoutSec > 0)
            tLoginDeadline = Clock::now() + std::chrono::seconds(c.loginTimeoutSec);
        tLoginExpired = false;
        MYSQL* connected = mysql_real_connect(conn_, host.constData(), c.userSet ? user.constData() : nullptr,
                                              c.userSet ? password.constData() : nullptr,
                                              database.isEmpty() ? nullptr : database.constData(),
                                              static_cast<unsigned>(c.port > 0 ? c.port : 3306), nullptr,
                                              CLIENT_MULTI_RESULTS);
        tLoginDeadline.reset();
        if (connected == nullptr) {
            SqlError error = lastError();
            if (tLoginExpired)
                error = SqlError(ConnectTimedOutText(c.loginTimeoutSec, error.text()), error.nativeCode(), error.sqlState());
            else if (error.nativeCode() == CR_PLUGIN_NOT_ALLOWED)
                error = SqlError(LoginRefusedText(error.text()), error.nativeCode(), error.sqlState());
            else if (SqlFaultOf(SqlFamily::MySql, error) == TSqlFault::Unreachable)
                error = SqlError(SqlUnreachableText(QString::fromUtf8(host) + ':' + QString::number(c.port > 0 ? c.port : 3306),
                                                    error.text()),
                                 error.nativeCode(), error.sqlState());
            mysql_close(conn_);
            conn_ = nullptr;
            throw error;
        }
        mariaDb_ = QByteArray(mysql_get_server_info(conn_)).contains("MariaDB");
        // A duplicate pins the socket for the cut, whatever the library does with its number.
        if (const int pinned = pinSocket(static_cast<int>(mysql_get_socket(conn_))); pinned >= 0)
            SetSocketAliveChecks(pinned);
        server_ = QString::fromUtf8(host) + ':' + QString::number(c.port > 0 ? c.port : 3306);
        try {
            // The server's bounds and the statement time-out, in one round trip.
            const QByteArray bound = QByteArray::number(kServerBoundSec);
            const int timeoutMs = effectiveTimeoutMs(0);
            request(0, [&] { setOptional({{"net_read_timeout", bound}, {"net_write_timeout", bound}, timeoutSetting(timeoutMs)}); });
            appliedTimeoutMs_ = timeoutMs;
        } catch (...) {
            mysql_close(conn_);
            conn_ = nullptr;
            throw;
        }
    }

    ~MySqlSqlSession() override
    {
        if (conn_ != nullptr)
            mysql_close(conn_);
    }

private:
    // A request of the library under the answer bound; the library's own waits
    // end only after it. Whichever ends the wait (the watch, the library's
    // time-out, or keep-alive probes that lost the connection under way), the
    // text names the server and the time waited; a connection reset or closed
    // under way is told as such.
    template <class F>
    auto request(int timeoutMs, F&& body) -> decltype(body())
    {
        tRequestDeadline = Clock::now() + answerBound(timeoutMs) + kLibraryMargin;
        tRequestExpired = false;
        struct TEnd {
            ~TEnd() { tRequestDeadline.reset(); }
        } end;
        return answeredOrGone(timeoutMs, body, [this](const SqlError& e) -> std::optional<SqlNoAnswer::TCause> {
            if (tRequestExpired)
                return SqlNoAnswer::TCause::Silence;
            if (SqlFaultOf(SqlFamily::MySql, e) != TSqlFault::Reset)
                return std::nullopt;
            return SqlSocketLoss(pinnedSocket());
        });
    }

    // Session settings the server may refuse (SqlSessionBase::applyOptional),
    // within a request.
    bool setOptional(const TOptionalSettings& settings)
    {
        return applyOptional(
            settings,
            [](const TOptionalSettings& some) {
                QByteArray set = "SET SESSION ";
                for (const TOptionalSetting& s : some)
                    set += (&s == &some.front() ? "" : ", ") + s.name + " = " + s.value;
                return set;
            },
            [this](const QByteArray& set) { run(set); });
    }

public:
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override
    {
        return request(timeoutMs, [&] { return execute(sql, params, timeoutMs); });
    }

    void begin() override
    {
        inTransaction_ = request(0, [&] { return setOptional({{"wait_timeout", QByteArray::number(kServerBoundSec)}}); });
        guarded([&] { SqlSessionBase::begin(); });
    }

    void commit() override
    {
        guarded([&] { SqlSessionBase::commit(); });
        restoreIdleTimeout();
    }

    void rollback() override
    {
        guarded([&] { SqlSessionBase::rollback(); });
        restoreIdleTimeout();
    }

private:
    // Runs the start or the end of a transaction; when it fails, the session
    // gets the server's idle time-out back, unless the connection went with it.
    template <class F>
    void guarded(F&& step)
    {
        try {
            step();
        } catch (const SqlNoAnswer&) {
            inTransaction_ = false;
            throw;
        } catch (const SqlError&) {
            restoreIdleTimeout();
            throw;
        }
    }

    void restoreIdleTimeout()
    {
        if (!inTransaction_)
            return;
        inTransaction_ = false;
        try {
            request(0, [&] { run("SET SESSION wait_timeout = @@GLOBAL.wait_timeout"); });
        } catch (const SqlError&) {
            // the connection is gone: the server's setting goes with it
        }
    }

    SqlResult execute(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs)
    {
        applyTimeout(serverTimeoutMs(timeoutMs));
        QByteArray text;
        if (params.empty()) {
            text = encode(sql);
        } else {
            const SqlPlaceholders parts = SqlPlaceholders::parse(sql, SqlFamily::MySql, static_cast<int>(params.size()));
            for (qsizetype i = 0; i < parts.pieces().size(); ++i) {
                text += encode(parts.pieces().at(i));
                if (i < static_cast<qsizetype>(parts.valueIndexes().size()))
                    text += literal(params[parts.valueIndexes()[i]]);
            }
        }
        run(text);

        // The first result with columns is the answer; any further ones (from
        // procedures) are read and dropped so the connection stays usable.
        SqlResult result;
        bool haveResult = false;
        for (;;) {
            MYSQL_RES* res = mysql_store_result(conn_);
            if (res != nullptr) {
                if (!haveResult) {
                    result = read(res);
                    haveResult = true;
                }
                mysql_free_result(res);
            } else if (mysql_field_count(conn_) != 0) {
                throw lastError();
            }
            const int more = mysql_next_result(conn_);
            if (more > 0)
                throw lastError();
            if (more < 0)
                break;
        }
        return result;
    }

    SqlError lastError() const
    {
        return SqlRefusalNamed(SqlFamily::MySql, SqlError(decode(QByteArray(mysql_error(conn_))), mysql_errno(conn_),
                                                          QString::fromLatin1(mysql_sqlstate(conn_))));
    }

    void run(const QByteArray& text)
    {
        if (mysql_real_query(conn_, text.constData(), static_cast<unsigned long>(text.size())) != 0)
            throw lastError();
    }

    // The server's own time-out of a statement; a server without it (MySQL
    // before 5.7.8) leaves the bound to the answer watch.
    TOptionalSetting timeoutSetting(int timeoutMs) const
    {
        return mariaDb_ ? TOptionalSetting{"max_statement_time", QByteArray::number(timeoutMs / 1000.0, 'f', 3)}
                        : TOptionalSetting{"max_execution_time", QByteArray::number(timeoutMs)};
    }

    void applyTimeout(int timeoutMs)
    {
        if (timeoutMs == appliedTimeoutMs_)
            return;
        setOptional({timeoutSetting(timeoutMs)});
        appliedTimeoutMs_ = timeoutMs;
    }

    QByteArray literal(const SqlValue& value) const
    {
        if (const auto* n = std::get_if<qint64>(&value))
            return QByteArray::number(*n);
        if (const auto* d = std::get_if<double>(&value))
            return std::isfinite(*d) ? QByteArray::number(*d, 'g', 17) : QByteArray("NULL");
        if (const auto* b = std::get_if<QByteArray>(&value))
            return "X'" + b->toHex() + "'";
        if (const auto* s = std::get_if<QString>(&value)) {
            const QByteArray raw = encode(*s);
            QByteArray escaped(raw.size() * 2 + 1, Qt::Uninitialized);
            const unsigned long length = mysql_real_escape_string(conn_, escaped.data(), raw.constData(),
                                                                  static_cast<unsigned long>(raw.size()));
            escaped.truncate(static_cast<qsizetype>(length));
            return '\'' + escaped + '\'';
        }
        return "NULL";
    }

    SqlResult read(MYSQL_RES* res) const
    {
        SqlResult result;
        const unsigned count = mysql_num_fields(res);
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        for (unsigned i = 0; i < count; ++i)
            result.columns.append(decode(QByteArray(fields[i].name, static_cast<qsizetype>(fields[i].name_length))));
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long* lengths = mysql_fetch_lengths(res);
            std::vector<SqlValue> values;
            values.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                if (row[i] == nullptr)
                    values.emplace_back(std::monostate());
                else
                    values.push_back(convert(fields[i], QByteArray(row[i], static_cast<qsizetype>(lengths[i]))));
            }
            result.rows.push_back(std::move(values));
        }
        return result;
    }

    SqlValue convert(const MYSQL_FIELD& field, const QByteArray& bytes) const
    {
        switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_YEAR:
            return bytes.toLongLong();
        case MYSQL_TYPE_LONGLONG: {
            bool ok = false;
            const qint64 n = bytes.toLongLong(&ok);
            if (ok)
                return n;
            return bytes.toDouble();  // BIGINT UNSIGNED above the signed range
        }
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return bytes.toDouble();
        case MYSQL_TYPE_BIT: {
            qint64 n = 0;
            for (char b : bytes)
                n = (n << 8) | static_cast<unsigned char>(b);
            return n;
        }
        case MYSQL_TYPE_GEOMETRY:
            return bytes;
        default:
            if (field.charsetnr == kBinaryCharset && (field.type == MYSQL_TYPE_BLOB || field.type == MYSQL_TYPE_TINY_BLOB
                                                      || field.type == MYSQL_TYPE_MEDIUM_BLOB
                                                      || field.type == MYSQL_TYPE_LONG_BLOB
                                                      || field.type == MYSQL_TYPE_STRING
                                                      || field.type == MYSQL_TYPE_VAR_STRING
                                                      || field.type == MYSQL_TYPE_VARCHAR)) {
                return bytes;
            }
            return decode(bytes);
        }
    }

    MYSQL* conn_ = nullptr;
    bool mariaDb_ = false;
    bool inTransaction_ = false;  // the session runs under the transaction's idle bound
    int appliedTimeoutMs_ = -1;
};

std::unique_ptr<SqlSession> SqlOpenMySql(const SqlEngineConfig& c)
{
    // mysql_init would set the library up on first use, but not safely from two threads at once.
    static std::once_flag libraryOnce;
    std::call_once(libraryOnce, [] { mysql_library_init(0, nullptr, nullptr); });

    // MySQL knows Windows-1251 only as "cp1251".
    QByteArray charset = c.charset.trimmed().toLower().toLatin1();
    if (charset.isEmpty())
        charset = "utf8mb4";
    else if (charset == "win1251" || charset == "windows-1251")
        charset = "cp1251";
    const SqlTextEncoding encoding = charset == "cp1251" ? SqlTextEncoding::Win1251 : SqlTextEncoding::Utf8;
    return std::make_unique<MySqlSqlSession>(c, encoding, charset);
}

}  // namespace zv
