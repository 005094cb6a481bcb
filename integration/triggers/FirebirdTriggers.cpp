#include "TriggerDialect.h"

namespace zv {

namespace {

QString Catalogue(const TAcsServiceNames&) {
    return "select RDB$TRIGGER_NAME, RDB$TRIGGER_SOURCE from RDB$TRIGGERS\n"
           "where coalesce(RDB$SYSTEM_FLAG, 0) = 0";
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    RenewInOneTransaction(on, sql, drops, creates, timeoutMs);
}

}  // namespace

const TTriggerDialect& FirebirdTriggerDialect() {
    static const TTriggerDialect d{Catalogue, SameTriggerText, Renew};
    return d;
}

}  // namespace zv
