#include "MsSqlTriggers.h"

#include "TriggerDialect.h"

namespace zv {

namespace {

QString Catalogue(const TAcsServiceNames&) {
    return "select t.name, m.definition from sys.triggers t\n"
           "left join sys.sql_modules m on m.object_id = t.object_id";
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    RenewInOneTransaction(on, sql, drops, creates, timeoutMs);
}

}  // namespace

const TTriggerDialect& MsSqlTriggerDialect() {
    static const TTriggerDialect d{Catalogue, SameTriggerText, Renew};
    return d;
}

QString MsSqlRenewalTrigger(const QString& head, const QString& events, const QStringList& watched,
                            const QStringList& keys) {
    QStringList lines{head, "AFTER " + events + " AS", "begin"};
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
