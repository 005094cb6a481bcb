#include "AcsDriver.h"

#include "FirebirdTriggers.h"
#include "SqlFault.h"
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace zv {

namespace {

// A queue state or similar small number as stored; false when it is none.
bool ValueToInt64(const SqlValue& v, qint64& out) {
    if (const auto* i = std::get_if<qint64>(&v)) {
        out = *i;
        return true;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 9.2e18)
            return false;
        out = static_cast<qint64>(*d);
        return true;
    }
    if (const auto* s = std::get_if<QString>(&v)) {
        bool ok = false;
        out = s->trimmed().toLongLong(&ok);
        return ok;
    }
    return false;
}

// The statement among `statements` that makes the function the trigger of
// `createTrigger` executes (PostgreSQL keeps a trigger's body there); empty
// for a trigger that executes none of them.
QString ExecutedFunction(const QStringList& statements, const QString& createTrigger) {
    const QString function = SqlTriggerFunction(createTrigger);
    for (const QString& s : statements) {
        if (!function.isEmpty() && SqlFunctionName(s) == function)
            return s;
    }
    return {};
}

// The refill's lock waits: at most this long each, then it yields to the
// ACS's transaction and tries again after a pause.
constexpr int kRefillLockWaitMs = 1000;
// PostgreSQL's bound stays below the default deadlock_timeout, so that in a
// deadlock the refill, not the ACS, is the one that gives up.
constexpr int kRefillPgLockWaitMs = 500;
constexpr int kRefillTries = 8;

// MySQL logging statements (binlog_format=STATEMENT) refuses InnoDB writes
// under READ COMMITTED.
constexpr long long kMySqlStatementBinlog = 1665;

// Runs `work` in one transaction of `on` that waits for a lock at most about a
// second and gives up first in a deadlock: committed whole, or rolled back
// whole on any failure (a connection that is gone rolls back on the server).
// `readCommitted`: MySQL reads and locks as READ COMMITTED does, taking no gap
// locks and leaving the rows it reads unlocked. Every session setting is given
// back however the transaction ends.
void InYieldingTransaction(SqlSession& on, int timeoutMs, bool readCommitted, const std::function<void()>& work) {
    QStringList settings, restore, inside;
    switch (on.family()) {
    case SqlFamily::MySql:
        settings << QStringLiteral("SET SESSION innodb_lock_wait_timeout = %1").arg((kRefillLockWaitMs + 999) / 1000);
        restore << QStringLiteral("SET SESSION innodb_lock_wait_timeout = DEFAULT");
        if (readCommitted)
            settings << QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");  // the next one only
        break;
    case SqlFamily::PostgreSql:
        inside << QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")
               << QStringLiteral("SET LOCAL lock_timeout = %1").arg(kRefillPgLockWaitMs);
        break;
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        // XACT_ABORT: a statement the client gives up on rolls the whole
        // transaction back on the server.
        settings << QStringLiteral("SET LOCK_TIMEOUT %1").arg(kRefillLockWaitMs)
                 << QStringLiteral("SET DEADLOCK_PRIORITY LOW") << QStringLiteral("SET XACT_ABORT ON");
        restore << QStringLiteral("SET XACT_ABORT OFF") << QStringLiteral("SET LOCK_TIMEOUT -1")
                << QStringLiteral("SET DEADLOCK_PRIORITY NORMAL");
        break;
    case SqlFamily::Firebird:
    case SqlFamily::Sqlite:
        break;
    }
    const auto giveBack = [&] {
        for (const QString& s : restore) {
            try {
                on.exec(s, {}, timeoutMs);
            } catch (const SqlError&) {
                // a lost connection takes its settings with it; the outcome stands
            }
        }
    };
    try {
        for (const QString& s : settings)
            on.exec(s, {}, timeoutMs);
        switch (on.family()) {
        case SqlFamily::Firebird:
            on.beginYielding(kRefillLockWaitMs);
            break;
        case SqlFamily::Sqlite:
            // The write lock at once: no other writer gets in between the
            // transaction's reads and its first write.
            on.exec(QStringLiteral("BEGIN IMMEDIATE"), {}, timeoutMs);
            break;
        default:
            on.begin();
        }
        SqlCommitOrRollBack(on, [&] {
            for (const QString& s : inside)
                on.exec(s, {}, timeoutMs);
            work();
        });
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
}

// Runs `work` in a yielding transaction again while it fails only because the
// ACS's transactions held a lock it needed: they go first. After the last try
// the failure goes on, saying that nothing was changed.
void Yielding(SqlSession& on, int timeoutMs, const QString& what, const std::function<void()>& work) {
    bool readCommitted = true;
    for (int tried = 1;; ++tried) {
        try {
            InYieldingTransaction(on, timeoutMs, readCommitted, work);
            return;
        } catch (const SqlError& e) {
            if (on.family() == SqlFamily::MySql && readCommitted && e.nativeCode() == kMySqlStatementBinlog) {
                // Such a server takes the writes only as REPEATABLE READ.
                readCommitted = false;
                --tried;
                continue;
            }
            if (!SqlLockConflict(on.family(), e))
                throw;
            if (tried == kRefillTries)
                throw SqlError(QStringLiteral("%1: таблицы СКУД заняты её транзакциями (%2 попыток), ничего не изменено. %3")
                                   .arg(what)
                                   .arg(kRefillTries)
                                   .arg(e.text()),
                               e.nativeCode(), e.sqlState());
        }
        QThread::msleep(static_cast<unsigned long>(std::min(1000, 150 * tried)));
    }
}

// What the queue's upgrade and the clear say when they gave way to the ACS's
// transactions after their tries (%1 the tries, %2 the server's text).
const QString kUpgradeGaveWay = QStringLiteral(
    "Очередь изменений не переведена на новый вид: её таблица занята транзакциями СКУД (%1 попытки). Очередь "
    "оставлена как была; перевод будет повторён позже. %2");
const QString kClearGaveWay =
    QStringLiteral("не удалось: таблицы СКУД заняты её транзакциями (%1 попытки). %2");

// The object a DROP statement names, in the user's words.
QString DroppedObject(const QString& drop) {
    static const QRegularExpression kDrop(QStringLiteral(R"(^\s*DROP\s+(TABLE|SEQUENCE)\s+(.+?)\s*;?\s*$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kDrop.match(drop);
    if (!m.hasMatch())
        return drop;
    return (m.captured(1).compare("TABLE", Qt::CaseInsensitive) == 0 ? "таблица " : "последовательность ") +
           m.captured(2);
}

}  // namespace

// ---- TAcsRow and the decoding helpers ----

const SqlValue& TAcsRow::value(const QString& column) const {
    const int c = result_.column(column);
    if (c < 0 || row_ >= result_.rows.size() || static_cast<std::size_t>(c) >= result_.rows[row_].size())
        throw std::logic_error("column " + column.toStdString() + " is not in the result");
    return result_.rows[row_][static_cast<std::size_t>(c)];
}

qint64 TAcsRow::int64(const QString& column) const {
    qint64 v = 0;
    if (!ValueToInt64(value(column), v))
        throw EAcsDataError("поле " + column + " не число: " + text(column));
    return v;
}

QString ShortFio(const QString& last, const QString& first, const QString& middle) {
    if (!last.isEmpty())
        return first.isEmpty() ? last : last + ' ' + first.front() + '.';
    return middle.isEmpty() ? first : first + ' ' + middle.front() + '.';
}

qint64 AcsTextToInt64(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw EAcsDataError("не число: " + text);
    return v;
}

QString Int64ToHex16(qint64 v) {
    return QString::number(static_cast<quint64>(v), 16).toUpper().rightJustified(16, '0');
}

// ---- TZvAcsDriver ----

TZvAcsDriver::TZvAcsDriver(SqlSession& connection, const TAcsServiceNames& names)
    : FDConnection(connection), FSql(AcsServiceSql(names)) {}

QString TZvAcsDriver::CountCaption() const {
    return QStringLiteral("Акт. сотр. с ключом ");
}

QString TZvAcsDriver::CountText(const SqlResult& r) const {
    if (r.rows.empty() || r.rows.front().empty())
        throw std::runtime_error("the count query returned no value");
    return SqlToText(r.rows.front().front());
}

bool TZvAcsDriver::NamingRefusals(const std::function<bool()>& work) {
    try {
        return work();
    } catch (const SqlError& e) {
        if (const auto refusal = TriggerDialectOf(FDConnection.family()).refusal)
            throw refusal(e);
        throw;
    }
}

bool TZvAcsDriver::CheckBd(QString& msg, bool& NeedConf) {
    NeedConf = false;
    const QString count = CountQuery();
    if (!count.isEmpty())
        msg = CountCaption() + CountText(Exec(count, {}, ScanTimeoutMs()));
    NeedConf = ServiceMissing(FDConnection, CreateTriggers(), ScanTimeoutMs()) ||
               !StrayTriggerDrops(FDConnection, FSql, DropTriggers() + CreateTriggers(), ScanTimeoutMs()).isEmpty();
    return true;
}

bool TZvAcsDriver::BDConfig() {
    return NamingRefusals([&] {
        const int t = ConfigTimeoutMs();
        if (const auto check = TriggerDialectOf(FDConnection.family()).checkRunAs)
            check(FDConnection, FSql, CreateTriggers(), t);
        if (MakeServiceTables(FDConnection, t)) {
            for (const QString& s : ServiceRowsCreate())
                ExecGuarded(s, t);
        }
        const QStringList creates = CreateTriggers();
        RenewTriggers(FDConnection, DropTriggers() + StrayTriggerDrops(FDConnection, FSql, DropTriggers() + creates, t),
                      creates, t);
        return true;
    });
}

bool TZvAcsDriver::BDClear(bool OnlyTrig) {
    return NamingRefusals([&] {
        const QStringList drops = DropTriggers();
        const TClearLeft left = ClearService(
            FDConnection, drops + StrayTriggerDrops(FDConnection, FSql, drops + CreateTriggers(), ConfigTimeoutMs()),
            !OnlyTrig);
        if (!OnlyTrig) {
            for (const QString& s : ServiceRowsDrop())
                ExecGuarded(s);
        }
        ThrowIfLeft({left});
        return true;
    });
}

bool TZvAcsDriver::GetDrivers(QStringList& Drvs) {
    const SqlResult r = Exec(FSql.selectDrivers);
    QStringList list;
    for (const auto& row : r.rows)
        list << SqlToText(row.at(0)) + '=' + SqlToText(row.at(1));
    Drvs = list;
    return true;
}

bool TZvAcsDriver::AddDriver(const QString& Drv) {
    if (Drv.isEmpty())
        return false;
    InsertDriver(FDConnection, Drv);
    return true;
}

bool TZvAcsDriver::DelDriver(const QString& Drv) {
    if (Drv.isEmpty())
        return false;
    Exec(FSql.deleteDriver, {Drv});
    return true;
}

bool TZvAcsDriver::UpdDriver(const TDriver& Drv) {
    if (Drv.Ip.isEmpty())
        return false;
    CheckDriverName(Drv.Name);
    Exec(FSql.updateDriver, {Drv.Name, Drv.Ip});
    return true;
}

void TZvAcsDriver::CheckDriverName(const QString& name) const {
    const QList<uint> codePoints = name.toUcs4();
    if (codePoints.size() > kDriverNameMaxLength)
        throw EAcsRefused(
            QString("Имя терминала длиннее %1 символов не сохранено: %2").arg(kDriverNameMaxLength).arg(name));
    // The connection would store what its code page lacks as "?" without a word.
    if (FDConnection.canHoldText(name))
        return;
    QString lost;
    for (const char32_t cp : codePoints) {
        const QString c = QString::fromUcs4(&cp, 1);
        if (!FDConnection.canHoldText(c) && !lost.contains(c))
            lost += c;
    }
    throw EAcsRefused("Имя терминала «" + name + "» не сохранено: кодировка БД не содержит символов «" + lost + "»");
}

bool TZvAcsDriver::SyncDriver(const QString& Drv) {
    if (Drv.isEmpty())
        return false;
    if (FSql.clearQueue.isEmpty())
        return true;
    RefillQueue(FDConnection, Drv, SyncInsert(), ScanTimeoutMs());
    return true;
}

void TZvAcsDriver::RefillQueue(SqlSession& on, const QString& Drv, const QString& insert, int timeoutMs) {
    Yielding(on, timeoutMs, QStringLiteral("Очередь терминала %1 не заполнена заново").arg(Drv), [&] {
        ClearForRefill(on, Drv, timeoutMs);
        on.exec(insert, {Drv}, timeoutMs);
    });
}

void TZvAcsDriver::ClearForRefill(SqlSession& on, const QString& Drv, int timeoutMs) {
    if (FSql.clearQueueSeen.isEmpty()) {
        on.exec(FSql.clearQueue, {Drv}, timeoutMs);
        return;
    }
    const SqlResult seen = on.exec(FSql.clearQueueSeen, {Drv}, timeoutMs);
    // A few hundred at a time: a statement of ordinary size.
    constexpr std::size_t kPerStatement = 500;
    for (std::size_t from = 0; from < seen.rows.size(); from += kPerStatement) {
        const std::size_t to = std::min(seen.rows.size(), from + kPerStatement);
        std::vector<SqlValue> values;
        QStringList rows;
        for (std::size_t i = from; i < to; ++i) {
            values.push_back(seen.rows[i].at(0));
            rows << FSql.clearQueueSeqRow.arg(QStringLiteral(":seq%1").arg(i - from));
        }
        on.exec(FSql.clearQueueBySeq.arg(rows.join(QStringLiteral("\nUNION ALL "))), values, timeoutMs);
    }
}

void TZvAcsDriver::RemoveQueueRows(SqlSession& on, const SqlResult& rows, int timeoutMs) {
    if (rows.rows.empty())
        return;
    Yielding(on, timeoutMs, QStringLiteral("Строки очереди не удалены"), [&] {
        for (const auto& row : rows.rows)
            on.exec(FSql.deleteQueueRow, {row.at(2), row.at(3), row.at(0), row.at(1)}, timeoutMs);
    });
}

bool TZvAcsDriver::ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO,
                                 QString& IDENTIFIER, QByteArray& PORTRET) {
    FSkip.reset();
    FHanded.erase(Drv);
    if (FSql.firstQueueRow.isEmpty()) {  // a kind without a queue never has a change
        State = -1;
        return true;
    }
    if (Drv.isEmpty())
        return false;
    const SqlResult r = Exec(FSql.firstQueueRow, {Drv});
    if (r.rows.empty() || r.rows.front().size() < 4) {
        State = -1;
        FlastState = -1;
        FLastAcsKey.clear();
        FLastDriver.clear();
        return true;
    }
    const auto& row = r.rows.front();
    FHanded[Drv] = THandedRow{Drv, row[0], row[1], row[3]};
    AcsKey = KeyText(row[0]);
    FLastAcsKey = AcsKey;
    FLastDriver = SqlToText(row[2]);
    qint64 st = 0;
    if (!ValueToInt64(row[1], st) || (st != 0 && st != 1)) {
        FlastState = static_cast<int>(st);
        return SkipHanded(Drv, State, "недопустимое состояние " + SqlToText(row[1]));
    }
    State = FlastState = static_cast<int>(st);
    if (st == 0)
        return true;
    try {
        if (!ReadPerson(row[0], SHORT_FIO, IDENTIFIER, PORTRET) || PORTRET.size() < kMinPhotoBytes ||
            IDENTIFIER.isEmpty())
            return SkipHanded(Drv, State, {});
    } catch (const EAcsDataError& e) {
        return SkipHanded(Drv, State, e.text());
    } catch (...) {
        // Nothing was handed out: a ProcessDelRec that follows removes nothing.
        FHanded.erase(Drv);
        throw;
    }
    return true;
}

bool TZvAcsDriver::ProcessDelRec(const QString& Drv) {
    if (FSql.deleteQueueRow.isEmpty())
        return true;
    if (Drv.isEmpty())
        return false;
    if (FHanded.count(Drv) != 0)
        DeleteHanded(Drv);
    return true;
}

bool TZvAcsDriver::AddCode(int) {
    throw std::runtime_error("Этот тип СКУД не формирует доп. коды");
}

std::optional<TAcsSkip> TZvAcsDriver::TakeSkip() {
    return std::exchange(FSkip, std::nullopt);
}

QStringList TZvAcsDriver::TakeNotes() {
    return std::exchange(FNotes, {});
}

void TZvAcsDriver::Note(const QString& text) {
    if (!FNotes.contains(text))
        FNotes << text;
}

bool TZvAcsDriver::DecodePerson(const SqlValue&, const TAcsRow&, QString&, QString&, QByteArray&) {
    return false;
}

bool TZvAcsDriver::ReadPerson(const SqlValue& key, QString& SHORT_FIO, QString& IDENTIFIER, QByteArray& PORTRET) {
    const QString query = PersonQuery();
    if (query.isEmpty())
        return false;
    const SqlResult r = Exec(query, {key});
    return !r.rows.empty() && DecodePerson(key, TAcsRow(r), SHORT_FIO, IDENTIFIER, PORTRET);
}

bool TZvAcsDriver::SkipHanded(const QString& Drv, int& State, const QString& reason) {
    const THandedRow handed = FHanded.at(Drv);
    DeleteHanded(Drv);
    if (!reason.isEmpty())
        FSkip = TAcsSkip{kAcsSkipCode, "Пропущена запись очереди терминала " + handed.drv + " (ключ " +
                                           SqlToText(handed.key) + "): " + reason};
    State = -2;
    return true;
}

void TZvAcsDriver::DeleteHanded(const QString& Drv) {
    const THandedRow& handed = FHanded.at(Drv);
    Exec(FSql.deleteQueueRow, {handed.drv, handed.seq, handed.key, handed.state});
    FHanded.erase(Drv);
}

SqlResult TZvAcsDriver::Exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) {
    return FDConnection.exec(sql, params, timeoutMs);
}

bool TZvAcsDriver::Exists(const QString& lookup, int timeoutMs) {
    return Exists(FDConnection, lookup, timeoutMs);
}

bool TZvAcsDriver::Exists(SqlSession& on, const QString& lookup, int timeoutMs) {
    return !on.exec(lookup, {}, timeoutMs).rows.empty();
}

void TZvAcsDriver::ExecGuarded(const QString& sql, int timeoutMs) {
    try {
        FDConnection.exec(sql, {}, timeoutMs);
    } catch (const SqlError&) {
        if (!FDConnection.ping())
            throw;
    }
}

TZvAcsDriver::TClearLeft TZvAcsDriver::ClearService(SqlSession& on, const QStringList& dropTriggers, bool tables) {
    const TTriggerDialect& dialect = TriggerDialectOf(on.family());
    const int t = ConfigTimeoutMs();
    TClearLeft left{on.family(), {}, {}};
    try {
        dialect.renew(on, FSql, dropTriggers, {}, t, kClearGaveWay);
    } catch (const SqlError& e) {
        if (!on.ping())
            throw;
        const std::map<QString, QString> present = StoredTriggers(on, FSql, t);
        QStringList triggers;
        for (const QString& s : dropTriggers) {
            const QString name = SqlTriggerName(s);
            if (present.count(name.toLower()) && !triggers.contains(name))
                triggers << name;
        }
        // The tables stay while a trigger that writes them is there: without
        // them the ACS's own statements would fail.
        if (!triggers.isEmpty()) {
            left.what << "триггеры " + triggers.join(", ") + (tables ? " и служебные таблицы" : QString()) + " (" +
                             e.text() + ")";
            left.causes.push_back(e);
            return left;
        }
    }
    if (!tables)
        return left;
    for (const TAcsServiceObject& object : FSql.dropTables) {
        // What is gone already is no failure.
        if (!object.lookup.isEmpty() && !Exists(on, object.lookup, t))
            continue;
        try {
            dialect.schemaStep(on, object.statement, t, kClearGaveWay);
        } catch (const SqlError& e) {
            if (!on.ping())
                throw;
            if (object.lookup.isEmpty() || Exists(on, object.lookup, t)) {
                left.what << DroppedObject(object.statement) + " (" + e.text() + ")";
                left.causes.push_back(e);
            }
        }
    }
    return left;
}

void TZvAcsDriver::ThrowIfLeft(const std::vector<TClearLeft>& left) {
    QStringList named;
    const SqlError* first = nullptr;
    // The failure whose code the clear keeps: a lock conflict's only where
    // every piece left gave way to the ACS, so that a caller trying such a
    // clear again by itself never repeats one a refusal stopped too.
    const SqlError* kept = nullptr;
    bool keptGaveWay = false;
    TSqlFault firstFault = TSqlFault::Other;
    bool refusedToo = false;
    for (const TClearLeft& l : left) {
        named << l.what;
        for (const SqlError& e : l.causes) {
            const TSqlFault fault = SqlFaultOf(l.family, e);
            if (first == nullptr) {
                first = &e;
                firstFault = fault;
            } else {
                refusedToo = refusedToo || fault == TSqlFault::Refused;
            }
            if (kept == nullptr || (keptGaveWay && fault != TSqlFault::LockConflict)) {
                kept = &e;
                keptGaveWay = fault == TSqlFault::LockConflict;
            }
        }
    }
    if (named.isEmpty())
        return;
    // The first failure tells what to do (a later one may only follow from
    // it, as a sequence stays with the table that uses it).
    QString todo = firstFault == TSqlFault::LockConflict ? QStringLiteral("Повторите удаление, когда СКУД освободит свои таблицы.")
                   : firstFault == TSqlFault::Refused    ? QStringLiteral("Повторите удаление под пользователем БД с названным правом.")
                                                         : QStringLiteral("Повторите удаление, устранив названную причину.");
    if (refusedToo && firstFault != TSqlFault::Refused)
        todo += QStringLiteral(" Для остального нужно названное право.");
    throw SqlError("Из БД СКУД удалено не всё, остались: " + named.join("; ") + ". " + todo,
                   kept != nullptr ? kept->nativeCode() : 0, kept != nullptr ? kept->sqlState() : QString());
}

bool TZvAcsDriver::MakeServiceTables(SqlSession& on, int timeoutMs) {
    bool made = false;
    const bool hasQueue = !FSql.queueTableLookup.isEmpty();
    if (hasQueue && !Exists(on, FSql.queueTableLookup, timeoutMs)) {
        on.exec(FSql.createQueueTable, {}, timeoutMs);
        made = true;
    }
    if (!Exists(on, FSql.driverTableLookup, timeoutMs)) {
        on.exec(FSql.createDriverTable, {}, timeoutMs);
        made = true;
    }
    if (hasQueue) {
        // An earlier version's queue is brought to the ordered shape step by
        // step, each yielding to the ACS's transactions, which write the queue
        // through the triggers; a step that gives way changes nothing, and the
        // next apply goes on from the first step not done.
        const TTriggerDialect& dialect = TriggerDialectOf(on.family());
        for (const TAcsServiceObject& step : FSql.orderSteps) {
            if (step.lookup.isEmpty() || !Exists(on, step.lookup, timeoutMs))
                dialect.schemaStep(on, step.statement, timeoutMs, kUpgradeGaveWay);
        }
    }
    return made;
}

void TZvAcsDriver::RenewTriggers(SqlSession& on, const QStringList& drops, const QStringList& creates,
                                 int timeoutMs) {
    TriggerDialectOf(on.family()).renew(on, FSql, drops, creates, timeoutMs, kRenewalGaveWay);
    // Firebird compiles the triggers into each statement as it is prepared.
    if (on.family() == SqlFamily::Firebird && FNotice.isEmpty())
        FNotice = FirebirdReconnectNotice(on);
}

bool TZvAcsDriver::QueueOrdered(SqlSession& on, int timeoutMs) {
    for (const TAcsServiceObject& step : FSql.orderSteps) {
        if (!step.lookup.isEmpty() && !Exists(on, step.lookup, timeoutMs))
            return false;
    }
    return true;
}

bool TZvAcsDriver::ServiceMissing(SqlSession& on, const QStringList& createTriggers, int timeoutMs) {
    if (!FSql.queueTableLookup.isEmpty() &&
        (!Exists(on, FSql.queueTableLookup, timeoutMs) || !QueueOrdered(on, timeoutMs)))
        return true;
    if (!Exists(on, FSql.driverTableLookup, timeoutMs))
        return true;
    std::vector<std::pair<QString, QString>> ours;  // (lower-case name, statement)
    for (const QString& s : createTriggers) {
        if (const QString name = SqlTriggerName(s); !name.isEmpty())
            ours.emplace_back(name.toLower(), s + '\n' + ExecutedFunction(createTriggers, s));
    }
    if (ours.empty())
        return false;
    const TTriggerDialect& dialect = TriggerDialectOf(on.family());
    const std::map<QString, QString> present = StoredTriggers(on, FSql, timeoutMs);
    for (const auto& [name, s] : ours) {
        const auto it = present.find(name);
        // A trigger of the same name that an earlier version made is renewed as well.
        if (it == present.end() || !dialect.same(s, it->second))
            return true;
        // A standby left beside it queues every change twice.
        if (dialect.standbySuffix != nullptr && present.count(name + dialect.standbySuffix))
            return true;
    }
    return false;
}

void TZvAcsDriver::InsertDriver(SqlSession& on, const QString& Drv) {
    try {
        on.exec(FSql.insertDriver, {Drv});
    } catch (const SqlError& e) {
        if (!on.isDuplicateKey(e) && !e.text().contains("PRIMARY"))
            throw;
    }
}

}  // namespace zv
