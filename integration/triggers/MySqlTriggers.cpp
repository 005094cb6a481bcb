#include "MySqlTriggers.h"

#include "SqlRefusal.h"
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <optional>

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
    return e.nativeCode() == 1205 || e.nativeCode() == 1213;
}

// A schema statement on a table needs the table's exclusive metadata lock,
// which every open ACS transaction that touched the table holds off. Queued
// behind them it would hold every new ACS statement on the table back, and the
// server settles a metadata deadlock by failing the ACS's statement. So it
// never queues (the session's lock_wait_timeout is 0): it is asked again after
// a short pause, for about a second, then the attempt gives up. Asking costs
// the ACS nothing.
void Ddl(SqlSession& on, const QString& statement, int timeoutMs) {
    constexpr int kAsks = 100;
    for (int asked = 1;; ++asked) {
        try {
            on.exec(statement, {}, timeoutMs);
            return;
        } catch (const SqlError& e) {
            if (!LockBusy(e) || asked == kAsks)
                throw;
        }
        QThread::msleep(10);
    }
}

// One pass: each trigger that differs is made anew beside its standby, so
// that one of the two fires at every moment (a change seen twice only renews
// its key twice); one that is current stays untouched. Whatever an earlier
// pass that gave up left, this one starts from the catalogue and finishes.
void RenewOnce(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
               int timeoutMs) {
    std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
    const auto stored = [&](const QString& name) -> const QString* {
        const auto it = present.find(name.toLower());
        return it == present.end() ? nullptr : &it->second;
    };
    const auto drop = [&](const QString& name) {
        Ddl(on, "DROP TRIGGER " + name, timeoutMs);
        present.erase(name.toLower());
    };
    const auto make = [&](const QString& name, const QString& statement) {
        Ddl(on, statement, timeoutMs);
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
            Ddl(on, statement, timeoutMs);
            present.erase(name.toLower());
        }
    }
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs) {
    on.exec("SET SESSION lock_wait_timeout = 0", {}, timeoutMs);
    const auto restore = qScopeGuard([&] {
        try {
            on.exec("SET SESSION lock_wait_timeout = DEFAULT");
        } catch (const SqlError&) {
            // a lost connection takes its settings with it
        }
    });
    try {
        RenewYielding([&] { RenewOnce(on, sql, drops, creates, timeoutMs); }, LockBusy);
    } catch (const SqlError& e) {
        throw MySqlPrivilegeNamed(e);
    }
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
    static const TTriggerDialect d{Catalogue, Same, Renew, kStandbySuffix};
    return d;
}

}  // namespace zv
