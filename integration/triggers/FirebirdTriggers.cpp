#include "FirebirdTriggers.h"

#include "SqlFault.h"
#include "TriggerDialect.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <optional>

namespace zv {

namespace {

QString Stored(const TAcsServiceNames& n, const QString& name) {
    return n.quoted ? name : name.toUpper();
}

// Every column of the catalogue that decides what a trigger does, the source
// last since it spans lines; none of the others is ever NULL here. Among them
// the rights the trigger holds on our tables (privilege and table, each one
// word) and how many PUBLIC holds there: the ACS's users must hold none.
QString Catalogue(const TAcsServiceNames& n) {
    const QString ours = "('" + Stored(n, n.queueTable) + "', '" + Stored(n, n.driverTable) + "')";
    return "select t.RDB$TRIGGER_NAME, trim(coalesce(t.RDB$RELATION_NAME, '')), t.RDB$TRIGGER_TYPE,\n"
           "coalesce(t.RDB$TRIGGER_INACTIVE, 0), coalesce(t.RDB$TRIGGER_SEQUENCE, 0),\n"
           "coalesce((select list(trim(p.RDB$PRIVILEGE) || trim(p.RDB$RELATION_NAME), ' ') from RDB$USER_PRIVILEGES p\n"
           "where p.RDB$USER = t.RDB$TRIGGER_NAME and p.RDB$USER_TYPE = 2 and p.RDB$RELATION_NAME in " + ours + "), ''),\n"
           "(select count(*) from RDB$USER_PRIVILEGES p where p.RDB$USER = 'PUBLIC' and p.RDB$RELATION_NAME in " + ours + "),\n"
           "t.RDB$TRIGGER_SOURCE\n"
           "from RDB$TRIGGERS t where coalesce(t.RDB$SYSTEM_FLAG, 0) = 0";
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

// The stored parts before the source: table, type, activity, position,
// rights, PUBLIC's rights.
constexpr int kStoredParts = 6;

// Equal in every part: table, events and timing, activity, position and the
// body after whitespace is normalised. A body the catalogue does not keep
// (stripped by the ACS's vendor) tells nothing against it.
bool SameDefinition(const QString& statement, const QStringList& parts) {
    const std::optional<TStoredForm> ours = StatementForm(statement);
    if (!ours || parts.size() < kStoredParts)
        return false;
    const QString source = parts.mid(kStoredParts).join('\n').simplified();
    return parts[0] == ours->table && parts[1].toLongLong() == ours->type && parts[2].toLongLong() == ours->inactive &&
           parts[3].toLongLong() == ours->position && (source.isEmpty() || source == ours->source.simplified());
}

// The queue table a trigger writes to, as the catalogue keeps it; empty for
// one that queues nothing.
QString QueueOf(const QString& statement) {
    static const QRegularExpression insert(QStringLiteral(R"(\bINSERT\s+INTO\s+("[^"]+"|[\w$]+))"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = insert.match(statement);
    return m.hasMatch() ? Unquoted(m.captured(1)) : QString();
}

// A trigger that queues holds INSERT on the queue and SELECT on the terminal
// list (the only other table the catalogue reports rights on).
bool HoldsRights(const QString& statement, const QString& rights) {
    const QString queue = QueueOf(statement);
    if (queue.isEmpty())
        return true;
    const QStringList held = rights.split(' ', Qt::SkipEmptyParts);
    return held.contains("I" + queue) &&
           std::any_of(held.begin(), held.end(), [](const QString& r) { return r.startsWith('S'); });
}

bool Same(const QString& statement, const QString& stored) {
    const QStringList parts = stored.split('\n');
    return SameDefinition(statement, parts) && HoldsRights(statement, parts[4]) && parts[5].toLongLong() == 0;
}

// A trigger whose source is not kept tells nothing.
QString DropIfQueueing(const QString& name, const QString& stored, const TAcsServiceNames& names) {
    const QStringList parts = stored.split('\n');
    if (parts.size() <= kStoredParts || !WritesTable(parts.mid(kStoredParts).join('\n'), names.queueTable))
        return {};
    return "DROP TRIGGER \"" + QString(name).replace('"', "\"\"") + '"';
}

bool LockConflict(const SqlError& e) {
    return SqlLockConflict(SqlFamily::Firebird, e);
}

// The renewal waits for a lock at most a second, then yields and tries again.
constexpr int kRenewalLockWaitMs = 1000;

// The trigger's name as the statement writes it, quotes kept.
QString TriggerWritten(const QString& statement) {
    static const QRegularExpression name(QStringLiteral(R"(^\s*CREATE\s+(?:OR\s+ALTER\s+)?TRIGGER\s+("[^"]+"|\w+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    return name.match(statement).captured(1);
}

// The triggers that queue changes are given the rights on our tables that
// their statements need, then PUBLIC loses what an earlier version gave it:
// the ACS's users write as before and reach none of our tables themselves.
void GrantRights(SqlSession& on, const TAcsServiceSql& sql, const QStringList& creates, int timeoutMs) {
    const std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
    for (const QString& s : creates) {
        const auto it = present.find(SqlTriggerName(s).toLower());
        const QStringList parts = it == present.end() ? QStringList() : it->second.split('\n');
        if (QueueOf(s).isEmpty() || parts.size() < kStoredParts || HoldsRights(s, parts[4]))
            continue;
        for (const QString& grant : sql.queueTriggerGrants)
            on.exec(grant.arg(TriggerWritten(s)), {}, timeoutMs);
    }
    for (const TAcsServiceObject& right : sql.publicGrants) {
        if (!on.exec(right.lookup, {}, timeoutMs).rows.empty())
            on.exec(right.statement, {}, timeoutMs);
    }
}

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
        if (it != present.end() && SameDefinition(s, it->second.split('\n')))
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
    // A trigger made anew holds its rights from the moment it is there: an
    // ACS write between would be refused.
    QStringList making;
    for (const QString& s : changed) {
        making << s;
        if (!QueueOf(s).isEmpty()) {
            for (const QString& grant : sql.queueTriggerGrants)
                making << grant.arg(TriggerWritten(s));
        }
    }
    if (!changed.isEmpty() || staleThere)
        RenewYielding([&] { RenewInOneTransaction(on, sql, stale, making, timeoutMs, {}, kRenewalLockWaitMs); },
                      LockConflict, gaveWay);
    GrantRights(on, sql, creates, timeoutMs);
}

// How often an index build asks for its table within one try.
constexpr int kIndexAskEveryMs = 25;

// A schema step in a transaction of its own that waits for a lock as long as
// a renewal does; its changes take effect at the commit, so a step that gave
// way changed nothing.
//
// An index is built at the commit, and Firebird 3 holds the table's writers
// (the ACS's statements that fire our triggers) for as long as the build
// takes; while the build waits for the table, every ACS write that comes
// after it waits behind it too. So an index build asks for the table without
// waiting, refused at once while an ACS transaction has written it, and asks
// again every few milliseconds for as long as another step would wait: the
// ACS waits only for the build itself.
void SchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay) {
    static const QRegularExpression index(QStringLiteral(R"(^\s*CREATE\s+(?:\w+\s+)*INDEX\b)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const bool buildsIndex = index.match(statement).hasMatch();
    const auto once = [&](int lockWaitMs) {
        on.beginYielding(lockWaitMs);
        SqlCommitOrRollBack(on, [&] { on.exec(statement, {}, timeoutMs); });
    };
    RenewYielding(
        [&] {
            if (!buildsIndex)
                return once(kRenewalLockWaitMs);
            QElapsedTimer asking;
            asking.start();
            for (;;) {
                try {
                    return once(0);
                } catch (const SqlError& e) {
                    if (!LockConflict(e) || asking.elapsed() >= kRenewalLockWaitMs)
                        throw;
                }
                QThread::msleep(kIndexAskEveryMs);
            }
        },
        LockConflict, gaveWay);
}

QString Name(const TAcsServiceNames& n, const QString& name) {
    return n.quoted ? '"' + name + '"' : name;
}

}  // namespace

const TTriggerDialect& FirebirdTriggerDialect() {
    static const TTriggerDialect d{Catalogue, Same, Renew, nullptr, SchemaStep, nullptr, nullptr, DropIfQueueing};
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
