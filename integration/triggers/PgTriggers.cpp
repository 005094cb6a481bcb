#include "TriggerDialect.h"

namespace zv {

namespace {

// In any schema: the ACS's tables need not be in the service tables' one. The
// body is in the function the trigger executes, kept without the $$ quotes it
// was written in.
QString Catalogue(const TAcsServiceNames&) {
    return "SELECT t.tgname, '$$' || p.prosrc || '$$' FROM pg_trigger t\n"
           "join pg_proc p on p.oid = t.tgfoid\n"
           "where not t.tgisinternal";
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    RenewInOneTransaction(on, sql, drops, creates, timeoutMs);
}

}  // namespace

const TTriggerDialect& PgTriggerDialect() {
    static const TTriggerDialect d{Catalogue, SameTriggerText, Renew};
    return d;
}

}  // namespace zv
