/*
 * Picks each engine family's trigger dialect and holds the steps shared by every family: reading
 * the trigger catalogue, finding queue-writing triggers under unknown names, spotting a write to a
 * table in a trigger's text, and renewing triggers. CatalogueRows runs the catalogue query held in
 * `sql`, and StoredTriggers keys its result by lower-case name. RenewInOneTransaction uses that
 * map to drop only the triggers present. RenewYielding repeats a whole attempt, so each retry
 * starts from an unchanged database.
 */
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <utility>
#include <vector>

namespace zv {

// MsSql, Access and any value the switch does not list all reach the MS SQL dialect.
const TTriggerDialect& TriggerDialectOf(SqlFamily family) {
    switch (family) {
    case SqlFamily::Firebird:
        return FirebirdTriggerDialect();
    case SqlFamily::MySql:
        return MySqlTriggerDialect();
    case SqlFamily::PostgreSql:
        return PgTriggerDialect();
    case SqlFamily::Sqlite:
        return SqliteTriggerDialect();
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        break;
    }
    return MsSqlTriggerDialect();
}

namespace {

// Each trigger of the catalogue: its name as stored, and what the catalogue
// keeps of it (the columns after the name that are not NULL, joined by line
// breaks).
std::vector<std::pair<QString, QString>> CatalogueRows(SqlSession& on, const TAcsServiceSql& sql, int timeoutMs) {
    std::vector<std::pair<QString, QString>> triggers;
    // Empty rows are skipped, and NULL columns are left out of the join: a row (name, NULL, body)
    // keeps only the body.
    for (const auto& row : on.exec(sql.triggerCatalogue, {}, timeoutMs).rows) {
        if (row.empty())
            continue;
        QStringList kept;
        for (std::size_t i = 1; i < row.size(); ++i) {
            if (!SqlIsNull(row[i]))
                kept << SqlToText(row[i]);
        }
        triggers.emplace_back(SqlToText(row.front()).trimmed(), kept.join('\n'));
    }
    return triggers;
}

}  // namespace

std::map<QString, QString> StoredTriggers(SqlSession& on, const TAcsServiceSql& sql, int timeoutMs) {
    std::map<QString, QString> triggers;
    for (auto& [name, stored] : CatalogueRows(on, sql, timeoutMs))
        triggers[name.toLower()] = std::move(stored);
    return triggers;
}

QStringList StrayTriggerDrops(SqlSession& on, const TAcsServiceSql& sql, const QStringList& ours, int timeoutMs) {
    const TTriggerDialect& dialect = TriggerDialectOf(on.family());
    // Without dropIfQueueing the catalogue cannot show which triggers write the queue, and without
    // a queue table there is nothing to guard, so nothing is dropped.
    if (dialect.dropIfQueueing == nullptr || sql.names.queueTable.isEmpty())
        return {};
    QSet<QString> known;
    // Each statement's trigger name and its standby form (the name plus the dialect's suffix)
    // count as ours.
    for (const QString& s : ours) {
        const QString name = SqlTriggerName(s).toLower();
        known << name;
        if (dialect.standbySuffix != nullptr)
            known << name + dialect.standbySuffix;
    }
    QStringList drops;
    for (const auto& [name, stored] : CatalogueRows(on, sql, timeoutMs)) {
        if (known.contains(name.toLower()))
            continue;
        if (const QString drop = dialect.dropIfQueueing(name, stored, sql.names); !drop.isEmpty())
            drops << drop;
    }
    return drops;
}

bool WritesTable(const QString& body, const QString& table) {
    const QString name = QRegularExpression::escape(table);
    // An optional qualifier in any quoting, then the table bare, bracketed, double-quoted or
    // backquoted. The table is escaped so its characters match literally, and the lookahead keeps
    // "queue" from matching "queue2" or "queue$x".
    const QRegularExpression write(
        QStringLiteral(R"(\b(?:INSERT\s+INTO|DELETE\s+FROM|UPDATE)\s+(?:(?:\[[^\]]*\]|"[^"]*"|`[^`]*`|\w+)\.)?)") +
            QStringLiteral(R"((?:\[%1\]|"%1"|`%1`|%1)(?![\w$]))").arg(name),
        QRegularExpression::CaseInsensitiveOption);
    return write.match(body).hasMatch();
}

void RenewInOneTransaction(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops,
                           const QStringList& creates, int timeoutMs, const QStringList& settings, int lockWaitMs) {
    // A positive lockWaitMs bounds the transaction's own lock waits.
    if (lockWaitMs > 0)
        on.beginYielding(lockWaitMs);
    else
        on.begin();
    SqlCommitOrRollBack(on, [&] {
        for (const QString& s : settings)
            on.exec(s, {}, timeoutMs);
        // Only what is there is dropped: a failed statement would end the
        // whole transaction on PostgreSQL.
        const std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
        for (const QString& s : drops) {
            if (present.count(SqlTriggerName(s).toLower()))
                on.exec(s, {}, timeoutMs);
        }
        // Creates run after the drops, so a trigger that is replaced under the same name does not
        // meet its old self.
        for (const QString& s : creates)
            on.exec(s, {}, timeoutMs);
    });
}

const QString kRenewalGaveWay = QStringLiteral(
    "Триггеры не обновлены: таблицы СКУД заняты её транзакциями (%1 попытки). Прежние триггеры оставлены; "
    "обновление будет повторено позже. %2");

void RenewYielding(const std::function<void()>& attempt, const std::function<bool(const SqlError&)>& lockConflict,
                   const QString& gaveWay) {
    // Four tries with pauses of 200, 400 and 600 ms between them. Any error other than a lock
    // conflict is rethrown at once. The last conflict is rethrown as `gaveWay`, keeping the
    // server's native code and SQL state.
    constexpr int kTries = 4;
    for (int tried = 1;; ++tried) {
        try {
            attempt();
            return;
        } catch (const SqlError& e) {
            if (!lockConflict(e))
                throw;
            if (tried == kTries)
                throw SqlError(QString(gaveWay).arg(kTries).arg(e.text()), e.nativeCode(), e.sqlState());
            QThread::msleep(static_cast<unsigned long>(200 * tried));
        }
    }
}

void PlainSchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString&) {
    on.exec(statement, {}, timeoutMs);
}

// An empty report always matches. Otherwise the report with its whitespace collapsed must appear,
// ignoring case, in the statement: "BEGIN\n  x END" matches "create trigger t ... begin x end".
bool SameTriggerText(const QString& statement, const QString& stored) {
    const QString body = stored.simplified();
    return body.isEmpty() || statement.simplified().contains(body, Qt::CaseInsensitive);
}

}  // namespace zv
