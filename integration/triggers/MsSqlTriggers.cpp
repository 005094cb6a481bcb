#include "MsSqlTriggers.h"

#include "SqlFault.h"
#include "TriggerDialect.h"

#include <functional>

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

// A text the catalogue does not show tells nothing.
QString DropIfQueueing(const QString& name, const QString& stored, const TAcsServiceNames& names) {
    if (!WritesTable(stored.section('\n', 1), names.queueTable))
        return {};
    return "DROP TRIGGER [" + QString(name).replace(']', "]]") + ']';
}

bool LockConflict(const SqlError& e) {
    return SqlLockConflict(SqlFamily::MsSql, e);
}

// The renewal waits for a lock at most a second and is the one SQL Server
// picks to roll back in a deadlock with an ACS transaction.
const QStringList kYielding = {QStringLiteral("SET LOCK_TIMEOUT 1000"), QStringLiteral("SET DEADLOCK_PRIORITY LOW")};
// The session's defaults again: both settings outlive the transaction.
const QStringList kReset = {QStringLiteral("SET LOCK_TIMEOUT -1"), QStringLiteral("SET DEADLOCK_PRIORITY NORMAL")};
// A schema step gives back besides what a batch cut short by the client's
// time-out never reaches: its own rollback, where the server left the
// transaction open, and its SET XACT_ABORT OFF.
const QStringList kStepReset = QStringList{QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"),
                                           QStringLiteral("SET XACT_ABORT OFF")} +
                               kReset;

// Runs `work` and then `reset`, however `work` ends; a failure of the reset
// is reported only when `work` succeeded (its own failure is the one to report).
void GivingBack(SqlSession& on, int timeoutMs, const QStringList& reset, const std::function<void()>& work) {
    const auto giveBack = [&] {
        for (const QString& s : reset)
            on.exec(s, {}, timeoutMs);
    };
    try {
        work();
    } catch (...) {
        try {
            giveBack();
        } catch (const SqlError&) {
            // the work's own failure is the one to report
        }
        throw;
    }
    giveBack();
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs, const QString& gaveWay) {
    GivingBack(on, timeoutMs, kReset, [&] {
        RenewYielding([&] { RenewInOneTransaction(on, sql, drops, creates, timeoutMs, kYielding); }, LockConflict,
                      gaveWay);
    });
}

// A schema step (the identity-to-sequence batch among them) under the
// renewal's lock bound; Access has none of these settings.
void SchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay) {
    if (on.family() != SqlFamily::MsSql)
        return PlainSchemaStep(on, statement, timeoutMs, gaveWay);
    GivingBack(on, timeoutMs, kStepReset, [&] {
        for (const QString& s : kYielding)
            on.exec(s, {}, timeoutMs);
        RenewYielding([&] { on.exec(statement, {}, timeoutMs); }, LockConflict, gaveWay);
    });
}

}  // namespace

const TTriggerDialect& MsSqlTriggerDialect() {
    static const TTriggerDialect d{Catalogue, Same, Renew, nullptr, SchemaStep, nullptr, nullptr, DropIfQueueing};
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
