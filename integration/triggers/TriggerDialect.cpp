#include "TriggerDialect.h"

#include <QThread>

namespace zv {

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

std::map<QString, QString> StoredTriggers(SqlSession& on, const TAcsServiceSql& sql, int timeoutMs) {
    std::map<QString, QString> triggers;
    for (const auto& row : on.exec(sql.triggerCatalogue, {}, timeoutMs).rows) {
        if (row.empty())
            continue;
        QStringList kept;
        for (std::size_t i = 1; i < row.size(); ++i) {
            if (!SqlIsNull(row[i]))
                kept << SqlToText(row[i]);
        }
        triggers[SqlToText(row.front()).trimmed().toLower()] = kept.join('\n');
    }
    return triggers;
}

void RenewInOneTransaction(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops,
                           const QStringList& creates, int timeoutMs, const QStringList& settings, int lockWaitMs) {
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
        for (const QString& s : creates)
            on.exec(s, {}, timeoutMs);
    });
}

const QString kRenewalGaveWay = QStringLiteral(
    "Триггеры не обновлены: таблицы СКУД заняты её транзакциями (%1 попытки). Прежние триггеры оставлены; "
    "обновление будет повторено позже. %2");

void RenewYielding(const std::function<void()>& attempt, const std::function<bool(const SqlError&)>& lockConflict,
                   const QString& gaveWay) {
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

bool SameTriggerText(const QString& statement, const QString& stored) {
    const QString body = stored.simplified();
    return body.isEmpty() || statement.simplified().contains(body, Qt::CaseInsensitive);
}

}  // namespace zv
