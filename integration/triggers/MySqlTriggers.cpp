#include "MySqlTriggers.h"

#include "SqlRefusal.h"
#include "SqlFault.h"
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <optional>
#include <thread>

namespace zv {

namespace {

// The body comes last: it has line breaks of its own. The flag tells how the
// server compares table names (0: as written; 1, 2: in any case).
QString Catalogue(const TAcsServiceNames&) {
    return "SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, EVENT_OBJECT_TABLE,\n"
           "@@lower_case_table_names, ACTION_STATEMENT\n"
           "FROM information_schema.TRIGGERS\n"
           "WHERE TRIGGER_SCHEMA = DATABASE()";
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

std::optional<TTriggerForm> FormOfCatalogue(const QString& stored) {
    const QStringList parts = stored.split('\n');
    if (parts.size() < 5)
        return std::nullopt;
    return TTriggerForm{parts[0].trimmed().toUpper(), parts[1].trimmed().toUpper(), parts[2].trimmed(),
                        NormalBody(parts.mid(4).join('\n')), parts[3].trimmed() != "0"};
}

// The stored trigger is the one `statement` makes: same timing, event and
// table (its name compared as the server compares table names) and the same
// body up to white space. A body that is merely part of ours is an earlier one.
bool Same(const QString& statement, const QString& stored) {
    const std::optional<TTriggerForm> ours = FormOfStatement(statement);
    const std::optional<TTriggerForm> theirs = FormOfCatalogue(stored);
    if (!ours || !theirs)
        return false;
    const Qt::CaseSensitivity tables = theirs->anyCaseTables ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return ours->timing == theirs->timing && ours->event == theirs->event &&
           ours->table.compare(theirs->table, tables) == 0 && ours->body == theirs->body;
}

// What stands in for a trigger while it is replaced: MySQL has no atomic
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

bool LockBusy(const SqlError& e) {
    return SqlLockConflict(SqlFamily::MySql, e);
}

// A schema statement on a table needs the table's exclusive metadata lock,
// which every open ACS transaction that touched the table holds off. Queued
// behind them it would hold every new ACS statement on the table back, and the
// server settles a metadata deadlock by failing the ACS's statement. So on
// MariaDB it never queues (TShortLockWaits): it is asked again after a short
// pause until a moment comes in which no ACS transaction holds the table, for
// a few seconds, then the attempt gives up. Asking costs the ACS nothing, so
// the asks come often and go on long enough to find such a moment under a
// steady load. MySQL cannot refuse at once: there every ask may hold the ACS's
// new statements on the table for its one second, so it asks only a few times.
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

    // Whether an ask waits (MySQL) rather than being refused at once.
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

// One pass: each trigger that differs is made anew beside its standby, so
// that one of the two fires at every moment (a change seen twice only renews
// its key twice); one that is current stays untouched. Whatever an earlier
// pass that gave up left, this one starts from the catalogue and finishes.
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
    static const TTriggerDialect d{Catalogue, Same, Renew, kStandbySuffix, SchemaStep, MySqlPrivilegeNamed};
    return d;
}

}  // namespace zv
