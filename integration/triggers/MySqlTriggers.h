// The change triggers of the MySQL kinds, built one way for every table their
// refill reads: an insertion, a deletion and an update of a row renew the key
// the row belongs to on every terminal (a removal, then a creation; the
// hand-out then decides by the refill's own condition whether the key is
// created again). An update renews the key it had and the key it has; one
// that changes none of the columns the refill reads renews nothing, each
// column compared byte for byte and NULL-safely.
#pragma once

#include "SqlSession.h"

#include <QString>
#include <QStringList>

namespace zv {

struct TMySqlWatchedTable {
    QString table;
    QString key;          // the column holding the queue's key
    QStringList columns;  // the other columns the refill reads
    // A condition on a row (written for NEW. and OLD. as "%1."): a row that
    // meets it neither before nor after the change renews nothing. Empty: none.
    QString rowCondition;
    QString insertTrigger, updateTrigger, deleteTrigger;
};

namespace mysql_renewal_detail {

// Removals for every key first, then creations; a key that is NULL belongs to nobody.
inline QString Renew(const QString& key, const QString& second = {}) {
    QString s;
    for (const char* state : {"0", "1"}) {
        s += "INSERT INTO _KeysState (AcsKey,Driver,State)\nSELECT " + key + ", IP, " + state +
             " FROM _Driver WHERE " + key + " IS NOT NULL;\n";
        if (!second.isEmpty())
            s += "INSERT INTO _KeysState (AcsKey,Driver,State)\nSELECT " + second + ", IP, " + state +
                 " FROM _Driver WHERE " + second + " IS NOT NULL AND NOT (" + key + " <=> " + second + ");\n";
    }
    return s;
}

inline QString Trigger(const QString& name, const char* event, const QString& table, const QString& body) {
    return "CREATE TRIGGER " + name + "\nAFTER " + event + " ON " + table + " FOR EACH ROW\nBEGIN\n" + body + "END;";
}

inline QString Guarded(const QString& condition, const QString& body) {
    return condition.isEmpty() ? body : "IF " + condition + " THEN\n" + body + "END IF;\n";
}

}  // namespace mysql_renewal_detail

// The insert, update and delete trigger of the table, in this order.
inline QStringList MySqlRenewTriggers(const TMySqlWatchedTable& t) {
    using namespace mysql_renewal_detail;
    const auto row = [&](const char* which) { return t.rowCondition.isEmpty() ? QString() : t.rowCondition.arg(which); };
    const QString oldKey = "OLD." + t.key, newKey = "NEW." + t.key;
    QStringList same{"CAST(" + oldKey + " AS BINARY) <=> CAST(" + newKey + " AS BINARY)"};
    for (const QString& c : t.columns)
        same << "CAST(OLD." + c + " AS BINARY) <=> CAST(NEW." + c + " AS BINARY)";
    QString changed = "NOT (" + same.join(" AND ") + ")";
    if (!t.rowCondition.isEmpty())
        changed += " AND (" + row("OLD") + " OR " + row("NEW") + ")";
    return {
        Trigger(t.insertTrigger, "INSERT", t.table, Guarded(row("NEW"), Renew(newKey))),
        Trigger(t.updateTrigger, "UPDATE", t.table, Guarded(changed, Renew(oldKey, newKey))),
        Trigger(t.deleteTrigger, "DELETE", t.table, Guarded(row("OLD"), Renew(oldKey))),
    };
}

// The drop statements of the named triggers and of the standbys that stand in
// for them while a renewal replaces them.
QStringList MySqlDropTriggers(const QStringList& names);

// `e`, or where the server refused for want of a privilege, an error naming it
// in the user's words (the family's refusal: the installation and the clear of
// every MySQL kind report through it).
SqlError MySqlPrivilegeNamed(const SqlError& e);

}  // namespace zv
