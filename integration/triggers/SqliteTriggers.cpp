#include "TriggerDialect.h"

namespace zv {

namespace {

QString Catalogue(const TAcsServiceNames&) {
    return "SELECT name FROM sqlite_master\n"
           "WHERE type='trigger'";
}

// One writer at a time: the ACS's statements wait for the file, not for us.
void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs, const QString&) {
    RenewInOneTransaction(on, sql, drops, creates, timeoutMs);
}

}  // namespace

const TTriggerDialect& SqliteTriggerDialect() {
    static const TTriggerDialect d{Catalogue, SameTriggerText, Renew, nullptr, PlainSchemaStep};
    return d;
}

}  // namespace zv
