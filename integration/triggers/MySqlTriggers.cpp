#include "MySqlTriggers.h"

#include "TriggerDialect.h"

namespace zv {

namespace {

QString Catalogue(const TAcsServiceNames&) {
    return "SELECT TRIGGER_NAME, ACTION_STATEMENT\n"
           "FROM information_schema.TRIGGERS\n"
           "WHERE TRIGGER_SCHEMA = DATABASE()";
}

const char* const kTriggerTables = "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE\n"
                                   "FROM information_schema.TRIGGERS\n"
                                   "WHERE TRIGGER_SCHEMA = DATABASE()";

// Schema changes commit by themselves on MySQL: the renewal holds write locks
// on the triggers' tables instead, so the ACS's writes wait until it is done.
// A failure leaves the statements before it done.
void Renew(SqlSession& on, const TAcsServiceSql&, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    std::map<QString, QString> tableOf;  // lower-case trigger name -> its table
    for (const auto& row : on.exec(kTriggerTables, {}, timeoutMs).rows) {
        if (row.size() >= 2)
            tableOf[SqlToText(row[0]).toLower()] = SqlToText(row[1]);
    }
    QStringList dropping;
    QStringList tables;
    for (const QString& s : drops) {
        const auto it = tableOf.find(SqlTriggerName(s).toLower());
        if (it == tableOf.end())
            continue;
        dropping << s;
        tables << it->second;
    }
    for (const QString& s : creates) {
        if (const QString table = SqlTriggerTable(s); !table.isEmpty())
            tables << table;
    }
    // One spelling per table: LOCK TABLES refuses a table named twice.
    for (QString& t : tables) {
        QStringList parts = t.remove('`').split('.');
        for (QString& p : parts)
            p = '`' + p + '`';
        t = parts.join('.');
    }
    tables.removeDuplicates();
    // A trigger can only be dropped or made on a table this session has
    // locked; the locks also hold the ACS's writes back until all is done.
    if (!tables.isEmpty())
        on.exec("LOCK TABLES " + tables.join(" WRITE, ") + " WRITE", {}, timeoutMs);
    try {
        for (const QString& s : dropping)
            on.exec(s, {}, timeoutMs);
        for (const QString& s : creates)
            on.exec(s, {}, timeoutMs);
    } catch (...) {
        try {
            on.exec("UNLOCK TABLES");
        } catch (const SqlError&) {
            // a lost connection lets go of its locks by itself
        }
        throw;
    }
    on.exec("UNLOCK TABLES");
}

}  // namespace

const TTriggerDialect& MySqlTriggerDialect() {
    static const TTriggerDialect d{Catalogue, SameTriggerText, Renew};
    return d;
}

}  // namespace zv
