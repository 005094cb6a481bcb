#include "FirebirdTriggers.h"

#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace zv {

namespace {

// Every column of the catalogue that decides what a trigger does, the source
// last since it spans lines; none of the others is ever NULL here.
QString Catalogue(const TAcsServiceNames&) {
    return "select RDB$TRIGGER_NAME, trim(coalesce(RDB$RELATION_NAME, '')), RDB$TRIGGER_TYPE,\n"
           "coalesce(RDB$TRIGGER_INACTIVE, 0), coalesce(RDB$TRIGGER_SEQUENCE, 0), RDB$TRIGGER_SOURCE\n"
           "from RDB$TRIGGERS where coalesce(RDB$SYSTEM_FLAG, 0) = 0";
}

// What the catalogue keeps of a trigger.
struct TStoredForm {
    QString table;
    qint64 type = 0;
    qint64 inactive = 0;
    qint64 position = 0;
    QString source;  // from AS on; empty where the source was not kept
};

QString Unquoted(const QString& name) {
    return name.startsWith('"') ? name.mid(1, name.size() - 2) : name.toUpper();
}

// The form a CREATE TRIGGER statement of ours makes, nullopt for another shape.
std::optional<TStoredForm> StatementForm(const QString& statement) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*CREATE\s+(?:OR\s+ALTER\s+)?TRIGGER\s+(?:"[^"]+"|\w+)\s+(?:(ACTIVE|INACTIVE)\s+)?)"
                       R"((BEFORE|AFTER)\s+(\w+(?:\s+OR\s+\w+)*)\s+(?:POSITION\s+(\d+)\s+)?ON\s+("[^"]+"|[\w$]+)\s+)"
                       R"((AS\b.*)$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(statement);
    if (!m.hasMatch())
        return std::nullopt;
    // The engine's code: one slot of two bits per event in the order written
    // (insert 1, update 2, delete 3), before 0 and after 1 on top, less one.
    qint64 eventSlots = 0;
    int shift = 1;
    for (const QString& event : m.captured(3).split(QRegularExpression(QStringLiteral(R"(\s+OR\s+)"),
                                                                          QRegularExpression::CaseInsensitiveOption))) {
        const QString e = event.toUpper();
        const int code = e == "INSERT" ? 1 : e == "UPDATE" ? 2 : e == "DELETE" ? 3 : 0;
        if (code == 0)
            return std::nullopt;
        eventSlots |= static_cast<qint64>(code) << shift;
        shift += 2;
    }
    TStoredForm f;
    f.table = Unquoted(m.captured(5));
    f.type = eventSlots + (m.captured(2).compare("AFTER", Qt::CaseInsensitive) == 0 ? 1 : 0) - 1;
    f.inactive = m.captured(1).compare("INACTIVE", Qt::CaseInsensitive) == 0 ? 1 : 0;
    f.position = m.captured(4).isEmpty() ? 0 : m.captured(4).toLongLong();
    f.source = m.captured(6);
    return f;
}

// Equal in every part: table, events and timing, activity, position and the
// body after whitespace is normalised. A body the catalogue does not keep
// (stripped by the ACS's vendor) tells nothing against it.
bool Same(const QString& statement, const QString& stored) {
    const std::optional<TStoredForm> ours = StatementForm(statement);
    const QStringList parts = stored.split('\n');
    if (!ours || parts.size() < 4)
        return false;
    const QString source = parts.mid(4).join('\n').simplified();
    return parts[0] == ours->table && parts[1].toLongLong() == ours->type && parts[2].toLongLong() == ours->inactive &&
           parts[3].toLongLong() == ours->position && (source.isEmpty() || source == ours->source.simplified());
}

// What a renewal can meet: locks of another installation's renewal or of an
// ACS tool's metadata change, and tables in use. A metadata change reports its
// conflict under "unsuccessful metadata update": SQLSTATE 40001 then, or the
// text of an object in use.
bool LockConflict(const SqlError& e) {
    switch (e.nativeCode()) {
    case 335544345:  // lock conflict on no wait transaction (the lock time-out)
    case 335544336:  // deadlock
    case 335544451:  // update conflicts with concurrent update
    case 335544453:  // object in use
    case 335544510:  // lock time-out on wait transaction
        return true;
    case 335544351:  // unsuccessful metadata update
        return e.sqlState() == "40001" || e.text().contains(QRegularExpression(QStringLiteral(R"(\bobject .* is in use\b)")));
    default:
        return e.sqlState() == "40001";
    }
}

// The renewal waits for a lock at most a second, then yields and tries again.
constexpr int kRenewalLockWaitMs = 1000;

// Only the triggers that differ from ours are made again, and nothing at all
// when none does: altering a trigger of a table that the ACS is writing to
// is the riskiest thing the program does there (Firebird 3.0.11 was seen to
// stop with "Fatal lock manager error: invalid lock id" when the triggers were
// renewed again and again under 8 ACS writers).
void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs, const QString& gaveWay) {
    const std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
    QStringList changed;
    QSet<QString> current;
    for (const QString& s : creates) {
        const QString name = SqlTriggerName(s).toLower();
        const auto it = present.find(name);
        if (it != present.end() && Same(s, it->second))
            current.insert(name);
        else
            changed << s;
    }
    QStringList stale;
    bool staleThere = false;
    for (const QString& s : drops) {
        const QString name = SqlTriggerName(s).toLower();
        if (current.contains(name))
            continue;
        stale << s;
        staleThere = staleThere || present.count(name) > 0;
    }
    if (changed.isEmpty() && !staleThere)
        return;
    RenewYielding([&] { RenewInOneTransaction(on, sql, stale, changed, timeoutMs, {}, kRenewalLockWaitMs); },
                  LockConflict, gaveWay);
}

// A schema step in a transaction of its own that waits for a lock as long as
// a renewal does; its changes take effect at the commit, so a step that gave
// way changed nothing.
void SchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay) {
    RenewYielding(
        [&] {
            on.beginYielding(kRenewalLockWaitMs);
            try {
                on.exec(statement, {}, timeoutMs);
                on.commit();
            } catch (...) {
                try {
                    on.rollback();
                } catch (const SqlError&) {
                    // a lost connection undoes the transaction by itself
                }
                throw;
            }
        },
        LockConflict, gaveWay);
}

QString Name(const TAcsServiceNames& n, const QString& name) {
    return n.quoted ? '"' + name + '"' : name;
}

}  // namespace

const TTriggerDialect& FirebirdTriggerDialect() {
    static const TTriggerDialect d{Catalogue, Same, Renew, nullptr, SchemaStep};
    return d;
}

QString FirebirdRenewal(const TAcsServiceNames& n, const QString& key) {
    QString out;
    for (const char* state : {"0", "1"})
        out += "INSERT INTO " + Name(n, n.queueTable) + " (" + Name(n, "AcsKey") + ',' + Name(n, "Driver") + ',' +
               Name(n, "State") + ")\nSELECT " + key + ", IP, " + state + " FROM " + Name(n, n.driverTable) + ";\n";
    return out;
}

QString FirebirdRenewalBlock(const TAcsServiceNames& n, const QString& key) {
    return "BEGIN\n" + FirebirdRenewal(n, key) + "END\n";
}

QString FirebirdDelDrvTrigger(const TAcsServiceNames& n) {
    return "CREATE OR ALTER TRIGGER " + Name(n, n.quoted ? "DelDrv" : "DELDRV") + "\nACTIVE AFTER DELETE ON " +
           Name(n, n.driverTable) + " AS\nBEGIN\nDELETE FROM " + Name(n, n.queueTable) + "\nWHERE " + Name(n, "Driver") +
           "=old.IP;\nEND";
}

QString FirebirdReconnectNotice(SqlSession& on) {
    // Only the administrator and the database's owner see the other
    // connections; anyone else sees only their own.
    SqlResult r;
    try {
        r = on.exec(
        "select (select count(*) from MON$ATTACHMENTS a\n"
        "where a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION and a.MON$SYSTEM_FLAG = 0),\n"
        "(select count(*) from MON$DATABASE d where CURRENT_USER = 'SYSDBA' or CURRENT_ROLE = 'RDB$ADMIN'\n"
        "or CURRENT_USER = trim(d.MON$OWNER))\n"
        "from RDB$DATABASE");
    } catch (const SqlError&) {
        // the notice goes out without the number
    }
    QString others;
    if (!r.rows.empty() && r.rows[0].size() == 2 && SqlToInt64(r.rows[0][1]) > 0)
        others = QStringLiteral(" (сейчас к БД подключено других программ: %1)").arg(SqlToInt64(r.rows[0][0]));
    return QStringLiteral("Триггеры СКУД установлены. Программы СКУД, подключённые к БД в этот момент%1, "
                          "выполняют уже подготовленные запросы с прежними триггерами, пока не переподключатся: "
                          "перезапустите сервер или службы СКУД.")
        .arg(others);
}

}  // namespace zv
