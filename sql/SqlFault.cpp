#include "SqlFault.h"

#include "SqlRefusal.h"

#include <QRegularExpression>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace zv {

namespace {

bool LockConflictCode(SqlFamily family, const SqlError& e) {
    const long long code = e.nativeCode();
    switch (family) {
    case SqlFamily::Firebird:
        switch (code) {
        case 335544345:  // lock conflict on no wait transaction (a transaction's lock time-out)
        case 335544336:  // deadlock
        case 335544451:  // update conflicts with concurrent update
        case 335544453:  // object in use
        case 335544510:  // lock time-out on wait transaction
            return true;
        case 335544351:  // unsuccessful metadata update: an object another connection uses
            return e.sqlState() == QLatin1String("40001") ||
                   e.text().contains(QRegularExpression(QStringLiteral(R"(\bobject .* is in use\b)")));
        default:
            return e.sqlState() == QLatin1String("40001");
        }
    case SqlFamily::MySql:
        return code == 1205 || code == 1213;  // lock wait time-out, deadlock
    case SqlFamily::PostgreSql:
        // lock not available (lock_timeout), deadlock, serialization failure
        return e.sqlState() == QLatin1String("55P03") || e.sqlState() == QLatin1String("40P01") ||
               e.sqlState() == QLatin1String("40001");
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        return code == 1222 || code == 1205;  // lock request time-out, deadlock victim
    case SqlFamily::Sqlite:
        return (code & 0xFF) == 5 || (code & 0xFF) == 6;  // SQLITE_BUSY, SQLITE_LOCKED
    }
    return false;
}

bool DuplicateKeyCode(SqlFamily family, const SqlError& e) {
    // Which engines put the word into their message differs; the codes do not.
    if (e.text().contains(QLatin1String("PRIMARY")))
        return true;
    const long long code = e.nativeCode();
    switch (family) {
    case SqlFamily::Firebird:
        return code == 335544665 || code == 335544349 || code == -803;
    case SqlFamily::MySql:
        return code == 1062;
    case SqlFamily::PostgreSql:
        return e.sqlState() == QLatin1String("23505");
    case SqlFamily::MsSql:
        return code == 2627 || code == 2601;
    case SqlFamily::Sqlite:
    case SqlFamily::Access:
        // SQLITE_CONSTRAINT_PRIMARYKEY, SQLITE_CONSTRAINT_UNIQUE
        return code == 1555 || code == 2067;
    }
    return false;
}

// What the engine's code says beyond rights, locks and keys; Other where it
// says none of it.
TSqlFault FirebirdCodeFault(long long code) {
    switch (code) {
    case 335544472:  // isc_login: user name or password not defined
    case 335544323:  // isc_bad_db_format: not a database file
    case 335544745:  // isc_login_same_as_role_name
        return TSqlFault::WrongSettings;
    // isc_io_error: the database file cannot be opened, a wrong path or a
    // volume not mounted yet, which cannot be told apart: tried again.
    case 335544344:
    case 335544375:  // isc_unavailable
    case 335544528:  // isc_shutdown: the database is shut down
    case 335544506:  // isc_shutinprog: its shutdown is under way
        return TSqlFault::Unavailable;
    case 335544721:  // isc_network_error: unable to complete a network request to the host
    case 335544722:  // isc_net_connect_err
    case 335544421:  // isc_connect_reject
        return TSqlFault::Unreachable;
    case 335544726:  // isc_net_read_err
    case 335544727:  // isc_net_write_err
    case 335544741:  // isc_lost_db_connection
    case 335544648:  // isc_conn_lost
    case 335544856:  // isc_att_shutdown: the server ended the connection
    case 335544971:  // isc_net_server_shutdown
        return TSqlFault::Reset;
    default:
        return TSqlFault::Other;
    }
}

TSqlFault MySqlCodeFault(long long code) {
    switch (code) {
    case 1045:  // access denied for the user (its password)
    case 1049:  // unknown database
    case 1130:  // the host is not allowed to connect
    case 1129:  // the host is blocked after many failed connections, until the administrator unblocks it
    case 1698:  // access denied without a password
    case 1251:  // an authentication protocol the client does not support
    case 1862:  // the password has expired
    case 1820:  // the password must be changed first
    case 3118:  // the account is locked (MySQL)
    case 4151:  // the account is locked (MariaDB)
    case 3955:  // the account is blocked after failed logins (MySQL)
    case 2059:  // an authentication method that cannot be loaded
    case 5010:  // an authentication method not allowed here
        return TSqlFault::WrongSettings;
    case 1040:  // too many connections
    case 1203:  // the user has too many connections
    case 1226:  // a limit of the user's resources reached
    case 1053:  // the server is shutting down
        return TSqlFault::Unavailable;
    case 2002:  // cannot connect (refused, no route)
    case 2003:
    case 2005:  // unknown host
        return TSqlFault::Unreachable;
    case 2006:  // the server has gone away
    case 2013:  // lost connection during the query
    case 2055:  // lost connection, with the system's error
    case 5013:  // the connection's read failed
    case 5014:  // the connection's write failed
    case 1927:  // the connection was killed
    case 4031:  // disconnected by the server for inactivity (MySQL)
        return TSqlFault::Reset;
    case 1969:  // max_statement_time exceeded (MariaDB)
    case 3024:  // max_execution_time exceeded (MySQL)
        return TSqlFault::ServerTimeout;
    default:
        return TSqlFault::Other;
    }
}

TSqlFault PgStateFault(const QString& state) {
    // Invalid authorization (no such role, no entry for the host, a role not
    // allowed to log in, a wrong or expired password), no such database.
    if (state.startsWith(QLatin1String("28")) || state == QLatin1String("3D000"))
        return TSqlFault::WrongSettings;
    // The database starting up, shutting down or in recovery; too many
    // connections, the server out of room.
    if (state == QLatin1String("57P03") || state.startsWith(QLatin1String("53")))
        return TSqlFault::Unavailable;
    // A connection exception; the server ended the session (administrator,
    // crash, its idle time-outs).
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P05") || state == QLatin1String("25P03"))
        return TSqlFault::Reset;
    // The statement cancelled: its statement_timeout, or on request.
    if (state == QLatin1String("57014"))
        return TSqlFault::ServerTimeout;
    return TSqlFault::Other;
}

// libpq's own refusals, which come without a state.
bool PgClientRefusal(const QString& text) {
    return text.contains(QLatin1String("fe_sendauth: no password supplied"));
}

TSqlFault MsSqlCodeFault(const SqlError& e) {
    switch (e.nativeCode()) {
    case 18456:  // login failed (the reason only in the server's log)
    case 18452:  // a login from an untrusted domain
    case 18470:  // the account is disabled
    case 18486:  // the account is locked out
    case 18487:  // the password has expired
    case 18488:  // the password must be changed
        return TSqlFault::WrongSettings;
    // The database of the login cannot be opened: it does not exist or the
    // login may not use it, or it is still being recovered after the server
    // started; the server says the same for each, so it is tried again.
    case 4060:
    case 4064:  // the login's default database, the same
    case 922:   // the database is being recovered
    case 942:   // the database is offline
    case 952:   // the database is in transition
    case 18401: // the server is in script upgrade or single-user mode
    case 17142: // the server is paused
    case 17187: // the server is not ready to accept connections yet
    case 40613: // the database is not currently available
        return TSqlFault::Unavailable;
    case 20009:  // FreeTDS: the server is unavailable or does not exist
    case 20012:  // FreeTDS: the server's name is not found
    case 20013:  // FreeTDS: unknown host
        return TSqlFault::Unreachable;
    case 20004:  // FreeTDS: a read from the server failed
    case 20006:  // FreeTDS: a write to the server failed
    case 20017:  // FreeTDS: unexpected end of the server's data
        return TSqlFault::Reset;
    default:
        break;
    }
    if (e.sqlState() == QLatin1String("28000"))
        return TSqlFault::WrongSettings;
    if (e.sqlState() == QLatin1String("08S01"))  // communication link failure
        return TSqlFault::Reset;
    if (e.sqlState() == QLatin1String("HYT00"))  // the statement stopped at its time-out
        return TSqlFault::ServerTimeout;
    return TSqlFault::Other;
}

TSqlFault CodeFault(SqlFamily family, const SqlError& e) {
    switch (family) {
    case SqlFamily::Firebird:
        return FirebirdCodeFault(e.nativeCode());
    case SqlFamily::MySql:
        return MySqlCodeFault(e.nativeCode());
    case SqlFamily::PostgreSql:
        if (e.sqlState().isEmpty() && PgClientRefusal(e.text()))
            return TSqlFault::WrongSettings;
        return PgStateFault(e.sqlState());
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        return MsSqlCodeFault(e);
    case SqlFamily::Sqlite:
        return TSqlFault::Other;
    }
    return TSqlFault::Other;
}

}  // namespace

SqlFamily SqlFamilyOfDriver(const QString& driverName) {
    const QString d = driverName.trimmed();
    if (d.compare(QLatin1String("FB"), Qt::CaseInsensitive) == 0)
        return SqlFamily::Firebird;
    if (d.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0)
        return SqlFamily::MySql;
    if (d.compare(QLatin1String("PG"), Qt::CaseInsensitive) == 0)
        return SqlFamily::PostgreSql;
    if (d.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) == 0)
        return SqlFamily::MsSql;
    return SqlFamily::Sqlite;
}

TSqlFault SqlFaultOf(SqlFamily family, const SqlError& e) {
    if (const auto* lost = dynamic_cast<const SqlNoAnswer*>(&e))
        return lost->cause() == SqlNoAnswer::TCause::Silence ? TSqlFault::Silence : TSqlFault::Reset;
    if (DuplicateKeyCode(family, e))
        return TSqlFault::DuplicateKey;
    if (LockConflictCode(family, e))
        return TSqlFault::LockConflict;
    if (SqlRefusalIsNamed(e) || SqlRefusalCode(family, e))
        return TSqlFault::Refused;
    return CodeFault(family, e);
}

bool SqlRefusalCode(SqlFamily family, const SqlError& e) {
    const long long code = e.nativeCode();
    switch (family) {
    case SqlFamily::Firebird:
        // isc_no_priv ("no permission for ... access to ..."), also as the
        // reason of an unsuccessful metadata update, which only the text
        // carries; a metadata statement the user may not run at all
        return code == 335544352 || e.text().contains(QLatin1String("no permission for ")) ||
               e.text().contains(QLatin1String("There is no privilege for this operation"));
    case SqlFamily::MySql:
        // a command on a table, a column, a routine; the database; a
        // privilege of the server; triggers with binary logging on
        return code == 1142 || code == 1143 || code == 1370 || code == 1044 || code == 1227 || code == 1419;
    case SqlFamily::PostgreSql:
        // insufficient_privilege; a refused connection that came without a state
        return e.sqlState() == QLatin1String("42501") ||
               (e.sqlState().isEmpty() && e.text().contains(QLatin1String("permission denied for database")));
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        // an object, a column, a permission in the database, on an object; the database
        return code == 229 || code == 230 || code == 262 || code == 300 || code == 916;
    case SqlFamily::Sqlite:
        return false;
    }
    return false;
}

bool SqlLockConflict(SqlFamily family, const SqlError& e) {
    return SqlFaultOf(family, e) == TSqlFault::LockConflict;
}

bool SqlDuplicateKey(SqlFamily family, const SqlError& e) {
    return SqlFaultOf(family, e) == TSqlFault::DuplicateKey;
}

bool SqlWrongSettings(SqlFamily family, const SqlError& e) {
    if (family == SqlFamily::Sqlite || family == SqlFamily::Access)
        return true;
    const TSqlFault fault = SqlFaultOf(family, e);
    return fault == TSqlFault::WrongSettings || fault == TSqlFault::Refused;
}

bool SqlFaultPasses(TSqlFault fault) {
    switch (fault) {
    case TSqlFault::LockConflict:
    case TSqlFault::Unavailable:
    case TSqlFault::Unreachable:
    case TSqlFault::Silence:
    case TSqlFault::Reset:
    case TSqlFault::ServerTimeout:
        return true;
    case TSqlFault::Other:
    case TSqlFault::Refused:
    case TSqlFault::DuplicateKey:
    case TSqlFault::WrongSettings:
        return false;
    }
    return false;
}

SqlNoAnswer::TCause SqlSocketLoss(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return SqlNoAnswer::TCause::Closed;
    if (info.tcpi_state != TCP_CLOSE)
        return SqlNoAnswer::TCause::Closed;  // closed by the server (it sent its end), or still standing
    if (info.tcpi_retransmits == 0 && info.tcpi_probes == 0)
        return SqlNoAnswer::TCause::Reset;
    // Given up for want of an answer only once nothing came for the socket's
    // bound (or the keep-alive's idle time and probes where it has none): a
    // reset that came while data was being sent again is a reset.
    unsigned bound = 0;
    length = sizeof bound;
    if (getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &bound, &length) != 0 || bound == 0) {
        int idle = 0, interval = 0, count = 0;
        length = sizeof idle;
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &length);
        bound = static_cast<unsigned>(std::max(0, idle + interval * count)) * 1000;
    }
    // The system's timers and this look come a little apart.
    constexpr unsigned kMarginMs = 1000;
    const unsigned quiet = std::min(info.tcpi_last_ack_recv, info.tcpi_last_data_recv);
    return quiet + kMarginMs >= bound ? SqlNoAnswer::TCause::Silence : SqlNoAnswer::TCause::Reset;
}

QString SqlLostText(const QString& server, SqlNoAnswer::TCause cause, const QString& engineText) {
    QString text = cause == SqlNoAnswer::TCause::Reset
        ? QStringLiteral("Соединение с сервером БД %1 сброшено, запрос прерван, соединение будет открыто заново")
        : QStringLiteral("Соединение с сервером БД %1 закрыто, запрос прерван, соединение будет открыто заново");
    text = text.arg(server);
    if (!engineText.isEmpty())
        text += QStringLiteral(": ") + engineText;
    return text;
}

QString SqlUnreachableText(const QString& server, const QString& engineText) {
    return QStringLiteral("Сервер БД %1 не принял соединение: %2").arg(server, engineText);
}

QString SqlServerTimeoutText(const QString& server, int seconds, const QString& engineText) {
    QString text = QStringLiteral("Сервер БД %1 прервал запрос по своему ограничению времени (%2 с)").arg(server).arg(seconds);
    if (!engineText.isEmpty())
        text += QStringLiteral(": ") + engineText;
    return text;
}

}  // namespace zv
