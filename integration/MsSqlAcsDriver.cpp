/*
 * Joins a statement's lines with newlines, no trailing one, and sets up the SQL Server driver base
 * on the _Driver and _KeysState tables.
 */
#include "MsSqlAcsDriver.h"

namespace zv {

QString SqlLines(std::initializer_list<const char*> lines) {
    QStringList l;
    for (const char* s : lines)
        l << QString::fromUtf8(s);
    return l.join('\n');
}

TZvMsSqlAcsDriver::TZvMsSqlAcsDriver(SqlSession& connection, const QString& acsKeyType)
    : TZvAcsDriver(connection, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, acsKeyType}) {}

}  // namespace zv
