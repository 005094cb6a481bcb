#include "MsSqlTriggers.h"

#include "TriggerDialect.h"

namespace zv {

namespace {

// Whether the trigger is disabled (DISABLE TRIGGER), then its text.
QString Catalogue(const TAcsServiceNames&) {
    return "select t.name, cast(t.is_disabled as int), m.definition from sys.triggers t\n"
           "left join sys.sql_modules m on m.object_id = t.object_id";
}

// Enabled, and the whole text after whitespace is normalised: the catalogue
// keeps the statement as it was sent, so anything else is another version's
// trigger. A text the catalogue does not show (an encrypted module, a user
// without VIEW DEFINITION) tells nothing against it.
bool Same(const QString& statement, const QString& stored) {
    if (stored.section('\n', 0, 0) != "0")
        return false;
    const QString body = stored.section('\n', 1).simplified();
    return body.isEmpty() || body == statement.simplified();
}

// Lock request time-out, deadlock victim: the renewal yielded to the ACS.
bool LockConflict(const SqlError& e) {
    return e.nativeCode() == 1222 || e.nativeCode() == 1205;
}

// The renewal waits for a lock at most a second and is the one SQL Server
// picks to roll back in a deadlock with an ACS transaction.
const QStringList kYielding = {QStringLiteral("SET LOCK_TIMEOUT 1000"), QStringLiteral("SET DEADLOCK_PRIORITY LOW")};
// The session's defaults again: both settings outlive the transaction.
const QStringList kReset = {QStringLiteral("SET LOCK_TIMEOUT -1"), QStringLiteral("SET DEADLOCK_PRIORITY NORMAL")};

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    try {
        RenewYielding([&] { RenewInOneTransaction(on, sql, drops, creates, timeoutMs, kYielding); }, LockConflict);
    } catch (...) {
        try {
            for (const QString& s : kReset)
                on.exec(s, {}, timeoutMs);
        } catch (const SqlError&) {
            // the renewal's own failure is the one to report
        }
        throw;
    }
    for (const QString& s : kReset)
        on.exec(s, {}, timeoutMs);
}

}  // namespace

const TTriggerDialect& MsSqlTriggerDialect() {
    static const TTriggerDialect d{Catalogue, Same, Renew};
    return d;
}

QString MsSqlRenewalTrigger(const QString& head, const QString& events, const QStringList& watched,
                            const QStringList& keys) {
    QStringList lines{head, "AFTER " + events + " AS", "begin", MsSqlNoCount()};
    if (!watched.isEmpty()) {
        QStringList updated;
        for (const QString& c : watched)
            updated << "update (" + c + ")";
        lines << "if " + updated.join(" or ") << "begin";
    }
    for (const char* state : {"0", "1"}) {
        lines << "INSERT INTO _KeysState (AcsKey,Driver,State)"
              << QString("select k.AcsKey, dr.IP, %1 FROM (").arg(state) << keys << ") k"
              << "cross join _Driver dr"
              << "where k.AcsKey is not null";
    }
    if (!watched.isEmpty())
        lines << "end";
    lines << "end";
    return lines.join('\n');
}

QStringList MsSqlChangedKeys(const QString& column) {
    return {"select " + column + " as AcsKey from inserted", "union", "select " + column + " from deleted"};
}

}  // namespace zv
