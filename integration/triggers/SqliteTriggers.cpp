#include "TriggerDialect.h"

namespace zv {

namespace {

QString Catalogue(const TAcsServiceNames&) {
    return "SELECT name FROM sqlite_master\n"
           "WHERE type='trigger'";
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    RenewInOneTransaction(on, sql, drops, creates, timeoutMs);
}

}  // namespace

const TTriggerDialect& SqliteTriggerDialect() {
    static const TTriggerDialect d{Catalogue, SameTriggerText, Renew};
    return d;
}

}  // namespace zv
