#include "SqlFault.h"

#include "SqlRefusal.h"

#include <QRegularExpression>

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

bool ServerTimeoutCode(SqlFamily family, const SqlError& e) {
    switch (family) {
    case SqlFamily::MySql:
        // MariaDB's max_statement_time, MySQL's max_execution_time
        return e.nativeCode() == 1969 || e.nativeCode() == 3024;
    case SqlFamily::PostgreSql:
        return e.sqlState() == QLatin1String("57014");  // statement_timeout (we never cancel otherwise)
    case SqlFamily::MsSql:
        // The query time-out: the client asked the server to stop, and it did.
        return e.sqlState() == QLatin1String("HYT00");
    case SqlFamily::Firebird:
    case SqlFamily::Sqlite:
    case SqlFamily::Access:
        break;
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

bool SqlWrongSettings(SqlFamily family, const SqlError& e) {
    if (dynamic_cast<const SqlNoAnswer*>(&e) != nullptr)
        return false;
    const long long code = e.nativeCode();
    switch (family) {
    case SqlFamily::Firebird:
        // isc_login, isc_io_error (no such database file), isc_bad_db_format,
        // isc_no_priv (no rights to the database)
        return code == 335544472 || code == 335544344 || code == 335544323 || code == 335544352;
    case SqlFamily::MySql:
        // access denied to the user, to the database, unknown database, an
        // authentication method not allowed, not loadable
        return code == 1045 || code == 1044 || code == 1049 || code == 1698 || code == 2059 || code == 5010 ||
               code == 1251;
    case SqlFamily::MsSql:
        // login failed, cannot open the database
        return code == 18456 || code == 4060 || e.sqlState() == QLatin1String("28000");
    case SqlFamily::PostgreSql: {
        if (e.sqlState().startsWith(QLatin1String("28")) || e.sqlState() == QLatin1String("3D000"))
            return true;
        // libpq gives no code for a connection the server refused: its texts tell.
        static const char* const kRefusals[] = {"password authentication failed", "authentication failed",
                                                 "no pg_hba.conf entry", "does not exist",
                                                 "не прошёл проверку подлинности", "не существует"};
        for (const char* r : kRefusals)
            if (e.text().contains(QString::fromUtf8(r), Qt::CaseInsensitive))
                return true;
        return false;
    }
    case SqlFamily::Sqlite:
    case SqlFamily::Access:
        return true;
    }
    return true;
}

bool SqlConnectionLost(SqlFamily family, const SqlError& e) {
    if (family != SqlFamily::Firebird)
        return false;
    switch (e.nativeCode()) {
    case 335544721:  // isc_network_error: the network request could not complete
    case 335544726:  // isc_net_read_err
    case 335544727:  // isc_net_write_err
    case 335544741:  // isc_lost_db_connection
    case 335544648:  // isc_conn_lost
    case 335544856:  // isc_att_shutdown: the server ended the attachment
        return true;
    default:
        return false;
    }
}

TSqlFault SqlFaultOf(SqlFamily family, const SqlError& e) {
    if (dynamic_cast<const SqlNoAnswer*>(&e) != nullptr)
        return TSqlFault::Other;
    if (DuplicateKeyCode(family, e))
        return TSqlFault::DuplicateKey;
    if (LockConflictCode(family, e))
        return TSqlFault::LockConflict;
    if (ServerTimeoutCode(family, e))
        return TSqlFault::ServerTimeout;
    if (SqlRefusalIsNamed(e))
        return TSqlFault::Refused;
    return TSqlFault::Other;
}

bool SqlLockConflict(SqlFamily family, const SqlError& e) {
    return SqlFaultOf(family, e) == TSqlFault::LockConflict;
}

bool SqlDuplicateKey(SqlFamily family, const SqlError& e) {
    return SqlFaultOf(family, e) == TSqlFault::DuplicateKey;
}

QString SqlServerTimeoutText(const QString& server, int seconds, const QString& engineText) {
    QString text = QStringLiteral("Сервер БД %1 прервал запрос по своему ограничению времени (%2 с)").arg(server).arg(seconds);
    if (!engineText.isEmpty())
        text += QStringLiteral(": ") + engineText;
    return text;
}

}  // namespace zv
