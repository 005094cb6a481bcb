#include "MySqlTriggers.h"

#include "SqlRefusal.h"
#include "SqlFault.h"
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace zv {

namespace {

// A user as information_schema names the holder of a right ('user'@'host'),
// from `account` naming it as DEFINER and CURRENT_USER() do (user@host).
QString Grantee(const QString& account) {
    const QString host = "substring_index(" + account + ", '@', -1)";
    return "concat('''', substring(" + account + ", 1, char_length(" + account + ") - char_length(" + host +
           ") - 1), '''@''', " + host + ", '''')";
}

// The rights `grantee` holds by itself or as everyone (PUBLIC) that a trigger
// of ours may need, separated by commas: "SELECT *" on the whole database (or
// server), "INSERT _KeysState" on one table. A role's rights do not count: a
// trigger runs without its definer's roles. A user sees only its own rights
// unless it may read the server's grant tables.
QString HeldRights(const QString& grantee) {
    return "coalesce((SELECT group_concat(DISTINCT concat(p.PRIVILEGE_TYPE, ' ', p.TABLE_NAME) SEPARATOR ',')\n"
           "FROM (SELECT GRANTEE, PRIVILEGE_TYPE, '*' AS TABLE_NAME FROM information_schema.USER_PRIVILEGES\n"
           "UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, '*' FROM information_schema.SCHEMA_PRIVILEGES\n"
           "WHERE (@@lower_case_table_names <> 0 AND DATABASE() LIKE TABLE_SCHEMA)\n"
           "OR BINARY DATABASE() LIKE BINARY TABLE_SCHEMA\n"
           "UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, TABLE_NAME FROM information_schema.TABLE_PRIVILEGES\n"
           "WHERE (@@lower_case_table_names <> 0 AND TABLE_SCHEMA = DATABASE())\n"
           "OR BINARY TABLE_SCHEMA = BINARY DATABASE()) p\n"
           "WHERE p.PRIVILEGE_TYPE IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRIGGER')\n"
           "AND p.GRANTEE IN (" + grantee + ", '''PUBLIC''@''''')), '')";
}

// The body comes last: it has line breaks of its own. The flag tells how the
// server compares table names (0: as written; 1, 2: in any case). Then what
// the trigger runs as: its definer, whether that is the user asking, whether
// the user asking sees that account at all (not where it was dropped, nor
// where only an administrator may read others' rights) and the rights it holds.
QString Catalogue(const TAcsServiceNames&) {
    const QString definer = Grantee("t.DEFINER");
    return "SELECT t.TRIGGER_NAME, t.ACTION_TIMING, t.EVENT_MANIPULATION, t.EVENT_OBJECT_TABLE,\n"
           "@@lower_case_table_names, t.DEFINER, t.DEFINER = CURRENT_USER(),\n"
           "EXISTS (SELECT 1 FROM information_schema.USER_PRIVILEGES u WHERE u.GRANTEE = " + definer + "),\n" +
           HeldRights(definer) + ",\n"
           "t.ACTION_STATEMENT\n"
           "FROM information_schema.TRIGGERS t\n"
           "WHERE t.TRIGGER_SCHEMA = DATABASE()";
}

struct TTriggerForm {
    QString timing, event, table, body;
    bool anyCaseTables = false;
};

QString Unquoted(QString name) {
    name.remove('`');
    return name.section('.', -1);
}

// A body as the comparison takes it: runs of white space as one blank, without
// the statement's closing semicolon.
QString NormalBody(const QString& body) {
    QString b = body.simplified();
    while (b.endsWith(';'))
        b = b.chopped(1).trimmed();
    return b;
}

std::optional<TTriggerForm> FormOfStatement(const QString& statement) {
    static const QRegularExpression kCreate(
        QStringLiteral(R"(^\s*CREATE\s+TRIGGER\s+\S+\s+(BEFORE|AFTER)\s+(INSERT|UPDATE|DELETE)\s+ON\s+(\S+)\s+)"
                       R"(FOR\s+EACH\s+ROW\s+(.*)$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = kCreate.match(statement);
    if (!m.hasMatch())
        return std::nullopt;
    return TTriggerForm{m.captured(1).toUpper(), m.captured(2).toUpper(), Unquoted(m.captured(3)),
                        NormalBody(m.captured(4))};
}

// What the catalogue reports of a trigger.
struct TStoredTrigger {
    TTriggerForm form;
    QString definer;  // user@host
    bool definerIsCurrent = false;
    bool definerSeen = false;
    QStringList held;  // "PRIVILEGE table", table "*" for every table
};

// The catalogue's columns before the body.
constexpr int kStoredParts = 8;

std::optional<TStoredTrigger> StoredOfCatalogue(const QString& stored) {
    const QStringList parts = stored.split('\n');
    if (parts.size() <= kStoredParts)
        return std::nullopt;
    TStoredTrigger t;
    t.form = TTriggerForm{parts[0].trimmed().toUpper(), parts[1].trimmed().toUpper(), parts[2].trimmed(),
                          NormalBody(parts.mid(kStoredParts).join('\n')), parts[3].trimmed() != "0"};
    t.definer = parts[4].trimmed();
    t.definerIsCurrent = parts[5].trimmed() == "1";
    t.definerSeen = parts[6].trimmed() == "1";
    t.held = parts[7].split(',', Qt::SkipEmptyParts);
    return t;
}

// A right as information_schema names it.
struct TRight {
    QString privilege, table;
    bool operator==(const TRight&) const = default;
};

// What the definer of the trigger `statement` makes must hold whenever it
// fires: TRIGGER on its table and SELECT there to read the row's columns,
// then what each statement of its body does: INSERT where it inserts, DELETE
// or UPDATE where it deletes or changes (and SELECT there for a condition),
// SELECT where it reads.
QList<TRight> NeededRights(const QString& statement) {
    static const QRegularExpression kTouch(
        QStringLiteral(R"(\b(DELETE\s+FROM|INSERT\s+INTO|UPDATE|FROM|JOIN)\s+(`[^`]+`|[\w$.]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kRow(QStringLiteral(R"(\b(NEW|OLD)\.)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kWhere(QStringLiteral(R"(\bWHERE\b)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kBlank(QStringLiteral(R"(\s)"));
    const std::optional<TTriggerForm> form = FormOfStatement(statement);
    if (!form)
        return {};
    QList<TRight> rights;
    const auto need = [&](const QString& privilege, const QString& table) {
        if (!rights.contains(TRight{privilege, table}))
            rights << TRight{privilege, table};
    };
    need("TRIGGER", form->table);
    if (kRow.match(form->body).hasMatch())
        need("SELECT", form->table);
    for (const QString& part : form->body.split(';')) {
        for (auto it = kTouch.globalMatch(part); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString verb = m.captured(1).section(kBlank, 0, 0).toUpper();
            const QString table = Unquoted(m.captured(2));
            if (verb == "DELETE" || verb == "UPDATE") {
                need(verb, table);
                if (kWhere.match(part).hasMatch())
                    need("SELECT", table);
            } else {
                need(verb == "INSERT" ? verb : QStringLiteral("SELECT"), table);
            }
        }
    }
    return rights;
}

QList<TRight> Missing(const QList<TRight>& needed, const QStringList& held, bool anyCaseTables) {
    const Qt::CaseSensitivity tables = anyCaseTables ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QList<TRight> missing;
    for (const TRight& r : needed) {
        const bool holds = std::any_of(held.begin(), held.end(), [&](const QString& h) {
            const QString table = h.section(' ', 1);
            return h.section(' ', 0, 0) == r.privilege && (table == "*" || table.compare(r.table, tables) == 0);
        });
        if (!holds && !missing.contains(r))
            missing << r;
    }
    return missing;
}

bool SameTable(const QString& ours, const TTriggerForm& theirs) {
    return ours.compare(theirs.table, theirs.anyCaseTables ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// The stored trigger has the form `statement` makes: same timing, event and
// table (its name compared as the server compares table names) and the same
// body up to white space. A body that is merely part of ours is an earlier one.
bool SameForm(const QString& statement, const TTriggerForm& theirs) {
    const std::optional<TTriggerForm> ours = FormOfStatement(statement);
    return ours && ours->timing == theirs.timing && ours->event == theirs.event && SameTable(ours->table, theirs) &&
           ours->body == theirs.body;
}

// The rights the trigger's definer lacks for what `statement` does; every one
// of them where the user asking cannot see that account (it was dropped, or
// only an administrator may read its rights).
QList<TRight> DefinerLacks(const QString& statement, const TStoredTrigger& stored) {
    const QList<TRight> needed = NeededRights(statement);
    if (!stored.definerSeen && !stored.definerIsCurrent)
        return needed;
    return Missing(needed, stored.held, stored.form.anyCaseTables);
}

// The stored trigger is the one `statement` makes, and its definer may run it:
// otherwise every ACS write it fires on fails.
bool Same(const QString& statement, const QString& stored) {
    const std::optional<TStoredTrigger> theirs = StoredOfCatalogue(stored);
    return theirs && SameForm(statement, theirs->form) && DefinerLacks(statement, *theirs).isEmpty();
}

QString DropIfQueueing(const QString& name, const QString& stored, const TAcsServiceNames& names) {
    const std::optional<TStoredTrigger> t = StoredOfCatalogue(stored);
    if (!t || !WritesTable(t->form.body, names.queueTable))
        return {};
    return "DROP TRIGGER `" + QString(name).replace('`', "``") + '`';
}

// A right in the user's words.
QString RightNamed(const TRight& r) {
    return r.privilege + QStringLiteral(" на таблицу «%1»").arg(r.table);
}

// Before anything is made. A trigger of ours whose definer, another user the
// server still has, lost a right on our service tables gets it back where the
// configuring user may give it (a right on the ACS's own tables is never
// given: that trigger is made anew). Every trigger that is then not current
// will be made under the configuring user, who must hold what it does: else
// the installation is refused naming the right, with nothing made.
void CheckRunAs(SqlSession& on, const TAcsServiceSql& sql, const QStringList& creates, int timeoutMs) {
    std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
    bool gaveBack = false;
    for (const QString& create : creates) {
        const auto it = present.find(SqlTriggerName(create).toLower());
        const std::optional<TStoredTrigger> stored =
            it == present.end() ? std::nullopt : StoredOfCatalogue(it->second);
        if (!stored || stored->definerIsCurrent || !stored->definerSeen || !SameForm(create, stored->form))
            continue;
        const QList<TRight> lacks = DefinerLacks(create, *stored);
        if (lacks.isEmpty() ||
            std::any_of(lacks.begin(), lacks.end(), [&](const TRight& r) { return SameTable(r.table, stored->form); }))
            continue;
        const qsizetype at = stored->definer.lastIndexOf('@');
        try {
            for (const TRight& r : lacks)
                on.exec("GRANT " + r.privilege + " ON `" + r.table + "` TO :user@:host",
                        {stored->definer.left(at), stored->definer.mid(at + 1)}, timeoutMs);
            gaveBack = true;
        } catch (const SqlError&) {
            if (!on.ping())
                throw;
            // not the configuring user's to give: the trigger is made anew
        }
    }
    if (gaveBack)
        present = StoredTriggers(on, sql, timeoutMs);
    QList<TRight> needed;
    for (const QString& create : creates) {
        const auto it = present.find(SqlTriggerName(create).toLower());
        if (it != present.end() && Same(create, it->second))
            continue;
        for (const TRight& r : NeededRights(create)) {
            if (!needed.contains(r))
                needed << r;
        }
    }
    if (needed.isEmpty())
        return;
    const SqlResult r = on.exec("SELECT " + HeldRights(Grantee("CURRENT_USER()")) + ", @@lower_case_table_names", {},
                                timeoutMs);
    if (r.rows.empty() || r.rows[0].size() < 2)
        return;
    const QList<TRight> missing = Missing(needed, SqlToText(r.rows[0][0]).split(',', Qt::SkipEmptyParts),
                                          SqlToText(r.rows[0][1]).trimmed() != "0");
    if (missing.isEmpty())
        return;
    // The table whose writes the first trigger needing that right watches.
    QString watched;
    for (const QString& create : creates) {
        if (NeededRights(create).contains(missing.front())) {
            watched = FormOfStatement(create)->table;
            break;
        }
    }
    throw SqlError(SqlRefusalText(RightNamed(missing.front()),
                                  QStringLiteral("Триггеры выполняются с правами пользователя, который их "
                                                 "устанавливает: без этого права каждая запись в таблицу «%1» "
                                                 "завершалась бы ошибкой. Ничего не изменено.")
                                      .arg(watched)),
                   1142, QStringLiteral("42000"));
}

// What stands in for a trigger while MySQL replaces it: it has no atomic
// replacement, and two triggers of one table, event and timing both fire.
constexpr const char* kStandbySuffix = "_zvnext";

QString StandbyName(const QString& name) {
    return name + kStandbySuffix;
}

QString Renamed(const QString& statement, const QString& name) {
    static const QRegularExpression kName(QStringLiteral(R"(^(\s*CREATE\s+TRIGGER\s+)\S+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString s = statement;
    const QRegularExpressionMatch m = kName.match(s);
    return m.hasMatch() ? s.replace(m.capturedStart(), m.capturedLength(), m.captured(1) + name) : s;
}

// MariaDB replaces a trigger in one statement.
QString Replacing(const QString& statement) {
    static const QRegularExpression kHead(QStringLiteral(R"(^\s*CREATE\s+TRIGGER\b)"),
                                          QRegularExpression::CaseInsensitiveOption);
    return QString(statement).replace(kHead, QStringLiteral("CREATE OR REPLACE TRIGGER"));
}

bool LockBusy(const SqlError& e) {
    return SqlLockConflict(SqlFamily::MySql, e);
}

// A schema statement on a table needs the table's exclusive metadata lock,
// which every open ACS transaction that touched the table holds off. Queued
// behind them, even briefly, it would hold every new ACS statement on the
// table back, and the server settles the deadlock that follows when an ACS
// transaction that read the table then writes it (the queued request waits
// for its read, its write waits behind the queued request) by failing the
// ACS's statement. So on MariaDB it never queues (TShortLockWaits): it is asked
// again and again until a moment comes in which no ACS transaction holds the
// table, for a few seconds, then the attempt gives up. Asking costs the ACS
// nothing, so the asks come often and go on long enough to find such a moment
// under a steady load. MySQL cannot refuse at once: there every ask may hold
// the ACS's new statements on the table for its one second, so it asks only a
// few times.
class TShortLockWaits {
public:
    TShortLockWaits(SqlSession& on, int timeoutMs) : on_(on) {
        on.exec("SET SESSION lock_wait_timeout = 0", {}, timeoutMs);
        // MySQL raises a 0 to its minimum, 1 s.
        const SqlResult r = on.exec("SELECT @@SESSION.lock_wait_timeout", {}, timeoutMs);
        queues_ = !r.rows.empty() && !r.rows[0].empty() && SqlToText(r.rows[0][0]).toInt() > 0;
    }
    ~TShortLockWaits() {
        try {
            on_.exec("SET SESSION lock_wait_timeout = DEFAULT");
        } catch (const SqlError&) {
            // a lost connection takes its settings with it
        }
    }
    TShortLockWaits(const TShortLockWaits&) = delete;
    TShortLockWaits& operator=(const TShortLockWaits&) = delete;

    // Whether an ask waits (MySQL) rather than being refused at once (MariaDB).
    bool queues() const { return queues_; }

private:
    SqlSession& on_;
    bool queues_ = false;
};

// MariaDB: how long one statement is asked for, and the pause between asks.
constexpr auto kAskSpan = std::chrono::seconds(3);
constexpr auto kAskPause = std::chrono::milliseconds(2);
// MySQL: the asks of one statement, each waiting up to a second, and the pause.
constexpr int kWaitingAsks = 2;
constexpr auto kWaitingAskPause = std::chrono::milliseconds(200);

void Ddl(SqlSession& on, const QString& statement, int timeoutMs, const TShortLockWaits& waits) {
    const auto until = std::chrono::steady_clock::now() + kAskSpan;
    for (int asked = 1;; ++asked) {
        try {
            on.exec(statement, {}, timeoutMs);
            return;
        } catch (const SqlError& e) {
            if (!LockBusy(e) || (waits.queues() ? asked >= kWaitingAsks : std::chrono::steady_clock::now() >= until))
                throw;
        }
        std::this_thread::sleep_for(waits.queues() ? kWaitingAskPause : kAskPause);
    }
}

// One pass: each trigger that differs is replaced so that one of the two
// fires at every moment: on MariaDB in one statement, on MySQL made anew
// beside its standby (a change seen twice only renews its key twice); one
// that is current stays untouched. Whatever an earlier pass that gave up
// left, this one starts from the catalogue and finishes.
void RenewOnce(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
               int timeoutMs, const TShortLockWaits& waits) {
    std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
    const auto stored = [&](const QString& name) -> const QString* {
        const auto it = present.find(name.toLower());
        return it == present.end() ? nullptr : &it->second;
    };
    const auto drop = [&](const QString& name) {
        Ddl(on, "DROP TRIGGER " + name, timeoutMs, waits);
        present.erase(name.toLower());
    };
    const auto make = [&](const QString& name, const QString& statement) {
        Ddl(on, statement, timeoutMs, waits);
        present[name.toLower()] = statement;
    };
    QSet<QString> made;
    for (const QString& create : creates) {
        const QString name = SqlTriggerName(create);
        made << name.toLower();
        const QString standby = StandbyName(name);
        const QString* now = stored(name);
        if (now == nullptr || !Same(create, *now)) {
            const std::optional<TStoredTrigger> was = now == nullptr ? std::nullopt : StoredOfCatalogue(*now);
            const std::optional<TTriggerForm> form = FormOfStatement(create);
            if (now != nullptr && !waits.queues() && was && form && SameTable(form->table, was->form)) {
                make(name, Replacing(create));
            } else {
                if (now != nullptr) {
                    const QString standIn = Renamed(create, standby);
                    const QString* standing = stored(standby);
                    if (standing == nullptr || !Same(standIn, *standing)) {
                        if (standing != nullptr)
                            drop(standby);
                        make(standby, standIn);
                    }
                    drop(name);
                }
                make(name, create);
            }
        }
        if (stored(standby) != nullptr)
            drop(standby);
    }
    // Triggers of earlier versions that none of ours replaces by name.
    for (const QString& statement : drops) {
        const QString name = SqlTriggerName(statement);
        if (!made.contains(name.toLower()) && stored(name) != nullptr) {
            Ddl(on, statement, timeoutMs, waits);
            present.erase(name.toLower());
        }
    }
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs, const QString& gaveWay) {
    const TShortLockWaits waits(on, timeoutMs);
    try {
        RenewYielding([&] { RenewOnce(on, sql, drops, creates, timeoutMs, waits); }, LockBusy, gaveWay);
    } catch (const SqlError& e) {
        throw MySqlPrivilegeNamed(e);
    }
}

void SchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay) {
    const TShortLockWaits waits(on, timeoutMs);
    RenewYielding([&] { Ddl(on, statement, timeoutMs, waits); }, LockBusy, gaveWay);
}

}  // namespace

SqlError MySqlPrivilegeNamed(const SqlError& e) {
    return SqlRefusalNamed(SqlFamily::MySql, e);
}

QStringList MySqlDropTriggers(const QStringList& names) {
    QStringList drops;
    for (const QString& name : names)
        drops << "DROP TRIGGER IF EXISTS " + name << "DROP TRIGGER IF EXISTS " + StandbyName(name);
    return drops;
}

const TTriggerDialect& MySqlTriggerDialect() {
    static const TTriggerDialect d{Catalogue,           Same,       Renew,         kStandbySuffix, SchemaStep,
                                   MySqlPrivilegeNamed, CheckRunAs, DropIfQueueing};
    return d;
}

}  // namespace zv
