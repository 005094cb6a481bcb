#include "MsSqlAcsDriver.h"

namespace zv {

QString SqlLines(std::initializer_list<const char*> lines) {
    QStringList l;
    for (const char* s : lines)
        l << QString::fromUtf8(s);
    return l.join('\n');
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

TZvMsSqlAcsDriver::TZvMsSqlAcsDriver(SqlSession& connection, const QString& acsKeyType)
    : TZvAcsDriver(connection, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, acsKeyType}) {}

}  // namespace zv
