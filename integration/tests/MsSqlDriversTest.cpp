// What every SQL Server kind does alike on its database, kind by kind, on the
// recording session that keeps the catalogue: installing, repairing and
// removing the service objects, counting, the terminal list, refilling a queue
// and handing out its rows oldest first. Only the fragments whose meaning
// matters are looked at in a statement's text: the qualifying condition, the
// queue's order column and index.
#include "MsSqlDrvHarness.h"
#include "ZvFaceIntegrationDriver.h"

#include "ErrorEvents.h"

#include <QRegularExpression>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT = "10.0.0.7";

// What sets one kind apart in the operations all of them share.
struct TMsSqlKind {
    const char* name;
    TFdDriverType kind;
    bool codeAdd;
    QString qualifying;  // the condition both the count and the refill select by
    QString caption;     // CheckBd's text before the count
    QString countText;   // the count read from one row holding 12
    int scanTimeoutMs;   // CheckBd and SyncDriver; 0 the connection's
    int configTimeoutMs; // BDConfig; 0 the connection's
    SqlValue key;        // a queue key as the database gives it
    QString keyText;     // that key as handed out
};

void PrintTo(const TMsSqlKind& k, std::ostream* os) {
    *os << k.name;
}

const QString kStaff = "Акт. сотр. с ключом ";
const QString kCards = "Акт. Proximity карт ";

std::vector<TMsSqlKind> Kinds() {
    const QString bolidMain = "where Gtype=4 and Finish>getdate() and DATALENGTH(Picture)>0";
    return {
        {"Itv", TFdDriverType::FdItv, false, "card_loss<>1 and is_locked<>1", kStaff, "12", 0, 10000, qint64(15),
         "15"},
        // The ACS's own rule: an identifier counts while VALID_TO has passed.
        {"Parsec", TFdDriverType::FdParsec, false, "(VALID_TO<=GETDATE() or VALID_TO is null)", kStaff, "12", 30000,
         10000, QString("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
        {"Octagram", TFdDriverType::FdOctagram, false, "where KEY_NUMBER>0 and IMAGE1 is not null", kStaff, "12", 0,
         10000, QString("S-1-5-21-1001"), "S-1-5-21-1001"},
        {"Honeywell", TFdDriverType::FdHoneywell, false,
         "where STAT_COD='A' and BADGE.EXPIRE_DATE> GETDATE()\nand BLOBS.BLOB_TYPE=", kStaff, "12", 0, 0,
         QString("40017"), "40017"},
        // Itrium counts the rows of its pass select.
        {"Itrium", TFdDriverType::FdItrium, false, "ta_vp1.property_value is not null", kStaff, "1", 10000, 10000,
         QString("501"), "501"},
        {"BolidMain", TFdDriverType::FdBolid, false, bolidMain, kCards, "12", 0, 10000, qint64(77), "77"},
        {"BolidAdditional", TFdDriverType::FdBolid, true, "where GTypeCodeAdd=3 and Finish>getdate()", kCards, "12",
         0, 10000, qint64(77), "77"},
        {"KodosSql", TFdDriverType::FdKodosSql, false, bolidMain, kCards, "12", 0, 10000, qint64(77), "77"},
    };
}

// CheckBd's count: a select of the ACS's tables that binds no key.
bool IsCount(const QString& sql) {
    return sql.startsWith("select", Qt::CaseInsensitive) && !IsLookup(sql) && !IsQueueRead(sql) &&
           !sql.contains(":key");
}

class MsSqlDrivers : public ::testing::TestWithParam<TMsSqlKind> {
protected:
    void SetUp() override {
        s_.answer(IsCount, Rows({"n"}, {{qint64(12)}}));
        drv_ = Driver(s_);
        ASSERT_TRUE(drv_) << "no driver registered";
    }
    const TMsSqlKind& K() const { return GetParam(); }
    std::unique_ptr<TZvAcsDriver> Driver(SqlSession& s) const {
        auto d = MakeDriver(K().kind, s);
        if (d)
            d->SetCodeAdd(K().codeAdd);
        return d;
    }
    bool NeedConf() {
        QString msg;
        bool need = false;
        EXPECT_TRUE(drv_->CheckBd(msg, need));
        EXPECT_EQ(msg, K().caption + K().countText);
        return need;
    }
    // The statements recorded from `from` on.
    std::vector<FakeSqlSession::Call> CallsFrom(std::size_t from) const {
        const auto all = s_.calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // What BDConfig runs on an empty database.
    std::vector<FakeSqlSession::Call> Install() {
        const std::size_t from = s_.calls().size();
        EXPECT_TRUE(drv_->BDConfig());
        return CallsFrom(from);
    }
    // The triggers the kind installs, learnt on a database of their own.
    QStringList InstalledTriggers() const {
        FakeSqlServer probe;
        EXPECT_TRUE(Driver(probe)->BDConfig());
        return probe.Triggers();
    }
    QStringList TriggersCreated(const std::vector<FakeSqlSession::Call>& calls) const {
        QStringList names;
        for (const auto& c : calls) {
            if (c.sql.startsWith("CREATE", Qt::CaseInsensitive) && c.sql.contains("TRIGGER", Qt::CaseInsensitive))
                names << SqlTriggerName(c.sql);
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    FakeSqlServer s_;
    std::unique_ptr<TZvAcsDriver> drv_;
};

// The calls up to the end of the renewal's transaction: after it, the session
// gets back the lock settings the renewal changed, checked on their own.
std::vector<FakeSqlSession::Call> RenewalCalls(std::vector<FakeSqlSession::Call> calls) {
    const QStringList reset{"SET LOCK_TIMEOUT -1", "SET DEADLOCK_PRIORITY NORMAL"};
    EXPECT_GE(calls.size(), 2u);
    for (qsizetype i = reset.size() - 1; i >= 0 && !calls.empty(); --i) {
        EXPECT_EQ(calls.back().sql, reset[i]);
        calls.pop_back();
    }
    return calls;
}

// ---- service objects ----

TEST_P(MsSqlDrivers, InstallsChecksRepairsAndClears) {
    EXPECT_TRUE(NeedConf());
    for (const auto& c : s_.calls())
        EXPECT_EQ(c.timeoutMs, K().scanTimeoutMs) << c.sql.toStdString();

    const auto install = Install();
    EXPECT_EQ(s_.Columns("_Driver"), QStringList({"IP", "Name"}));
    EXPECT_EQ(s_.Columns("_KeysState"), QStringList({"AcsKey", "Driver", "State", "Seq"}));
    EXPECT_EQ(s_.IndexColumns("_KeysState_Seq"), "Driver, Seq");
    const QStringList triggers = TriggersCreated(install);
    EXPECT_TRUE(triggers.contains("DelDrv"));
    EXPECT_EQ(s_.Triggers(), triggers);
    // What makes an object or asks for a table runs with the kind's time-out.
    for (const auto& c : install) {
        if (c.sql.startsWith("CREATE") || c.sql.startsWith("ALTER") || c.sql.contains("information_schema") ||
            c.sql.contains("sys.indexes"))
            EXPECT_EQ(c.timeoutMs, K().configTimeoutMs) << c.sql.toStdString();
    }
    EXPECT_FALSE(NeedConf());

    // Again: the triggers are renewed, nothing else is made.
    for (const auto& c : Install())
        EXPECT_FALSE(c.sql.startsWith("CREATE TABLE") || c.sql.startsWith("ALTER") || c.sql.startsWith("CREATE INDEX"))
            << c.sql.toStdString();
    EXPECT_EQ(s_.Triggers(), triggers);

    // Any one trigger lost: asked for again and put back.
    for (const QString& t : triggers) {
        s_.RemoveTrigger(t);
        EXPECT_TRUE(NeedConf()) << t.toStdString();
        Install();
        EXPECT_EQ(s_.Triggers(), triggers);
    }
    // Any one trigger switched off by an administrator: asked for again and on again.
    for (const QString& t : triggers) {
        s_.exec("DISABLE TRIGGER " + t + " ON _Driver", {}, 0);
        EXPECT_TRUE(NeedConf()) << t.toStdString();
        Install();
        EXPECT_FALSE(s_.TriggerDisabled(t)) << t.toStdString();
        EXPECT_FALSE(NeedConf()) << t.toStdString();
    }
    // Any one trigger as an earlier version wrote it: asked for again and renewed.
    for (const QString& t : triggers) {
        s_.AddTrigger(t, "_Driver", "CREATE TRIGGER " + t + " ON _Driver\nAFTER DELETE AS\nbegin\nreturn\nend");
        EXPECT_TRUE(NeedConf()) << t.toStdString();
        Install();
        EXPECT_FALSE(NeedConf()) << t.toStdString();
    }

    ASSERT_TRUE(drv_->BDClear(true));
    EXPECT_TRUE(s_.Triggers().isEmpty());
    EXPECT_TRUE(s_.HasTable("_KeysState"));
    ASSERT_TRUE(drv_->BDClear(false));
    ASSERT_TRUE(drv_->BDClear(false)) << "what is gone already is no failure";
    EXPECT_FALSE(s_.HasTable("_KeysState"));
    EXPECT_FALSE(s_.HasTable("_Driver"));
    EXPECT_FALSE(s_.HasIndex("_KeysState_Seq"));
    EXPECT_TRUE(NeedConf());
}

TEST_P(MsSqlDrivers, UpgradesAQueueTableOfAnEarlierVersionInPlace) {
    // As an earlier version left it: the tables and triggers, the queue without order.
    s_.AddTable("_KeysState", {"AcsKey", "Driver", "State"});
    s_.AddTable("_Driver", {"IP", "Name"});
    for (const QString& t : InstalledTriggers())
        s_.AddTrigger(t, "x");
    EXPECT_TRUE(NeedConf());

    const auto install = Install();
    for (const auto& c : install)
        EXPECT_FALSE(c.sql.startsWith("CREATE TABLE")) << "the rows stay where they are";
    const auto addSeq = std::find_if(install.begin(), install.end(),
                                     [](const auto& c) { return c.sql.startsWith("ALTER TABLE _KeysState ADD Seq"); });
    ASSERT_NE(addSeq, install.end());
    // A sequence numbers the rows there are and every new one.
    EXPECT_FALSE(s_.HasIdentity("_KeysState"));
    EXPECT_EQ(s_.DefaultSequence("_KeysState_SeqDef"), "_keysstate_seqgen");
    EXPECT_EQ(s_.IndexColumns("_KeysState_Seq"), "Driver, Seq");
    EXPECT_FALSE(NeedConf());
}

// The previous version numbered the queue by identity, which the ACS's
// @@IDENTITY then read after its own insert: the queue comes to the numbering
// by sequence in place, in one transaction, and its rows stay.
TEST_P(MsSqlDrivers, MovesAQueueNumberedByIdentityToTheSequence) {
    s_.AddTable("_KeysState", {"AcsKey", "Driver", "State", "Seq"});
    s_.AddIdentity("_KeysState");
    s_.AddTable("_Driver", {"IP", "Name"});
    ASSERT_TRUE(s_.exec("CREATE INDEX _KeysState_Seq ON _KeysState (Driver, Seq)", {}, 0).rows.empty());
    for (const QString& t : InstalledTriggers())
        s_.AddTrigger(t, "x");
    EXPECT_TRUE(NeedConf());

    const auto install = Install();
    for (const auto& c : install) {
        EXPECT_FALSE(c.sql.contains(QRegularExpression(R"(^(CREATE|DROP) TABLE _KeysState)")))
            << "the rows stay where they are";
        EXPECT_FALSE(c.sql.contains("IDENTITY")) << c.sql.toStdString();
    }
    EXPECT_FALSE(s_.HasIdentity("_KeysState"));
    EXPECT_EQ(s_.Columns("_KeysState"), QStringList({"AcsKey", "Driver", "State", "Seq"}));
    EXPECT_EQ(s_.DefaultSequence("_KeysState_SeqDef"), "_keysstate_seqgen");
    EXPECT_EQ(s_.IndexColumns("_KeysState_Seq"), "Driver, Seq");
    EXPECT_FALSE(NeedConf());

    // A failure half-way leaves the identity queue as it was, asked for again.
    FakeSqlServer other;
    other.AddTable("_KeysState", {"AcsKey", "Driver", "State", "Seq"});
    other.AddIdentity("_KeysState");
    other.AddTable("_Driver", {"IP", "Name"});
    other.fail("sp_rename", SqlError("Either the parameter @objname is ambiguous", 15248));
    EXPECT_THROW(Driver(other)->BDConfig(), SqlError);
    EXPECT_TRUE(other.HasIdentity("_KeysState"));
    EXPECT_EQ(other.Columns("_KeysState"), QStringList({"AcsKey", "Driver", "State", "Seq"}));
}

// The conversion waits for the queue's lock only as long as a renewal does and
// gives the session all its settings back however it ends: given way to the
// ACS after its tries (the queue as it was, said so), or cut short by the
// client's time-out after the batch turned XACT_ABORT on.
TEST_P(MsSqlDrivers, TheConversionYieldsAndGivesTheSessionItsSettingsBack) {
    const struct {
        const char* what;
        SqlError error;
        std::size_t batches;
        const char* said;
    } cases[] = {
        {"lock time-out", SqlError("Lock request time out period exceeded.", 1222), 4, "Очередь оставлена как была"},
        {"client time-out", SqlError("[FreeTDS][SQL Server]Timeout expired", 0, "HYT00"), 1, "Timeout expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSqlServer other;
        other.AddTable("_KeysState", {"AcsKey", "Driver", "State", "Seq"});
        other.AddIdentity("_KeysState");
        other.AddTable("_Driver", {"IP", "Name"});
        other.fail("SET XACT_ABORT ON;\n", c.error);
        try {
            Driver(other)->BDConfig();
            ADD_FAILURE() << "BDConfig succeeded";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().contains(c.said)) << e.text().toStdString();
        }
        EXPECT_TRUE(other.HasIdentity("_KeysState"));
        ASSERT_EQ(other.BatchSettings().size(), c.batches);
        for (const auto& during : other.BatchSettings()) {
            EXPECT_EQ(during.lockTimeout, 1000);
            EXPECT_EQ(during.deadlockPriority, "LOW");
        }
        EXPECT_TRUE(other.Settings() == FakeSqlServer::TSessionSettings{});
        EXPECT_TRUE(other.Triggers().isEmpty()) << "nothing after the conversion ran";
    }
    // Given back after a conversion that went through as well.
    s_.AddTable("_KeysState", {"AcsKey", "Driver", "State", "Seq"});
    s_.AddIdentity("_KeysState");
    Install();
    EXPECT_FALSE(s_.HasIdentity("_KeysState"));
    EXPECT_TRUE(s_.Settings() == FakeSqlServer::TSessionSettings{});
}

// Nothing the program installs changes what the ACS's own statements report:
// no table the triggers write numbers its rows by identity (@@IDENTITY,
// SCOPE_IDENTITY()), and every trigger first turns the row counts of its own
// statements off.
TEST_P(MsSqlDrivers, TriggersLeaveTheAcsStatementsResultsAlone) {
    const auto install = Install();
    int triggers = 0;
    for (const auto& c : install) {
        EXPECT_FALSE(c.sql.contains("IDENTITY", Qt::CaseInsensitive)) << c.sql.toStdString();
        if (SqlTriggerName(c.sql).isEmpty() || c.sql.startsWith("DROP"))
            continue;
        ++triggers;
        static const QRegularExpression first(R"(\bAS\s+begin\s+SET NOCOUNT ON;\s)",
                                              QRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(first.match(c.sql).hasMatch()) << c.sql.toStdString();
    }
    EXPECT_EQ(triggers, InstalledTriggers().size());
    EXPECT_FALSE(s_.HasIdentity("_KeysState"));
    EXPECT_FALSE(s_.HasIdentity("_Driver"));
}

// The triggers are renewed in one transaction: a failure half-way leaves the
// ones there were, and the ACS is never without them.
TEST_P(MsSqlDrivers, BDConfigStopsAtTheFirstTriggerThatFailsAndKeepsTheTriggersThereWere) {
    const auto failingCreate = [](const QString& sql) { return sql.startsWith("CREATE") && sql.contains("TRIGGER"); };
    s_.fail(failingCreate, SqlError("Invalid object name", 208), 1);
    EXPECT_THROW(drv_->BDConfig(), SqlError);
    EXPECT_TRUE(s_.Triggers().isEmpty());
    auto calls = RenewalCalls(s_.calls());
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().sql, "ROLLBACK TRANSACTION");
    EXPECT_TRUE(failingCreate(calls[calls.size() - 2].sql));

    Install();
    const QStringList installed = s_.Triggers();
    ASSERT_FALSE(installed.isEmpty());
    const auto lastCreate = [n = 0, total = installed.size()](const QString& sql) mutable {
        return sql.startsWith("CREATE") && sql.contains("TRIGGER") && ++n == total;
    };
    s_.fail(lastCreate, SqlError("Invalid object name", 208), 1);
    EXPECT_THROW(drv_->BDConfig(), SqlError);
    EXPECT_EQ(s_.Triggers(), installed);
    EXPECT_EQ(RenewalCalls(s_.calls()).back().sql, "ROLLBACK TRANSACTION");
}

// The renewal waits at most a second for a lock, gives way in a deadlock, and
// is tried again whole while the ACS's transactions hold what it needs; any
// other failure ends it at once. Every attempt leaves the triggers there were,
// and the session gets its lock settings back whatever happened.
TEST_P(MsSqlDrivers, RenewalYieldsToTheAcsTransactionsAndTriesAgain) {
    Install();
    const QStringList installed = s_.Triggers();
    const auto isCreate = [](const QString& sql) { return sql.startsWith("CREATE") && sql.contains("TRIGGER"); };
    const struct {
        const char* what;
        SqlError error;
        int failures;  // of the statement, one an attempt
        bool renewed;
        int attempts;
    } cases[] = {
        {"a lock time-out once", SqlError("Lock request time out period exceeded.", 1222), 1, true, 2},
        {"a deadlock victim every time", SqlError("Transaction was deadlocked", 1205), 4, false, 4},
        {"another failure", SqlError("Invalid object name 'pmark'.", 208), 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_.RemoveTrigger(installed.front());
        const std::size_t from = s_.calls().size();
        s_.fail(isCreate, c.error, c.failures);
        if (c.renewed) {
            EXPECT_TRUE(drv_->BDConfig());
            EXPECT_EQ(s_.Triggers(), installed);
        } else {
            try {
                drv_->BDConfig();
                ADD_FAILURE() << "BDConfig succeeded";
            } catch (const SqlError& e) {
                EXPECT_EQ(e.text().contains("Прежние триггеры оставлены"), c.attempts > 1) << e.text().toStdString();
            }
            EXPECT_EQ(s_.Triggers(), installed.mid(1)) << "the triggers there were";
        }
        const auto calls = RenewalCalls(CallsFrom(from));
        int attempts = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].sql != "BEGIN TRANSACTION")
                continue;
            ++attempts;
            ASSERT_LT(i + 2, calls.size());
            EXPECT_EQ(calls[i + 1].sql, "SET LOCK_TIMEOUT 1000");
            EXPECT_EQ(calls[i + 2].sql, "SET DEADLOCK_PRIORITY LOW");
        }
        EXPECT_EQ(attempts, c.attempts);
        Install();
    }
}

// CheckBd takes a trigger for the current one only when its whole text is the
// statement's, whitespace aside: an earlier form that the current statement
// merely contains is renewed.
TEST_P(MsSqlDrivers, CheckBdComparesTheWholeTriggerText) {
    const auto install = Install();
    // A change trigger where the kind has one (Honeywell has DelDrv only).
    const auto isCreate = [](const auto& c) { return c.sql.startsWith("CREATE") && c.sql.contains("TRIGGER"); };
    auto create = std::find_if(install.begin(), install.end(),
                               [&](const auto& c) { return isCreate(c) && !c.sql.contains("DelDrv"); });
    if (create == install.end())
        create = std::find_if(install.begin(), install.end(), isCreate);
    ASSERT_NE(create, install.end());
    const QString name = SqlTriggerName(create->sql), text = create->sql;
    const struct {
        const char* what;
        QString stored;
        bool current;
    } cases[] = {
        {"as sent", text, true},
        {"other line breaks and blanks", QString(text).replace("\n", "\r\n  "), true},
        {"its first half", text.left(text.size() / 2), false},
        {"without its last statement", text.left(text.lastIndexOf("INSERT INTO")) + "end", false},
        {"on another event", QString(text).replace(QRegularExpression("^AFTER [^\n]+ AS$",
                                                                        QRegularExpression::MultilineOption),
                                                     "AFTER UPDATE AS"),
         text.contains("\nAFTER UPDATE AS\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_.AddTrigger(name, "x", c.stored);
        EXPECT_EQ(NeedConf(), !c.current);
    }
}

// A trigger of ours renamed (sp_rename keeps its text) would queue every
// change again and, after a clear, fail every ACS write on the queue that is
// gone: the check asks for configuration, which drops it, as the clear does.
TEST_P(MsSqlDrivers, ATriggerOfOursRenamedIsDroppedByTheConfigurationAndTheClear) {
    Install();
    const QString ours = s_.Triggers().front();
    const QString renamed = ours + "_old";
    s_.AddTrigger("AcsOwn", "x", "CREATE TRIGGER AcsOwn ON x AFTER INSERT AS\nbegin\nreturn\nend");
    s_.RenameTrigger(ours, renamed);
    EXPECT_TRUE(NeedConf());
    ASSERT_TRUE(drv_->BDConfig());
    EXPECT_FALSE(NeedConf());
    EXPECT_TRUE(s_.Triggers().contains(ours));
    EXPECT_FALSE(s_.Triggers().contains(renamed));
    s_.RenameTrigger(ours, renamed);
    ASSERT_TRUE(drv_->BDClear(false));
    EXPECT_EQ(s_.Triggers(), QStringList{"AcsOwn"});
}

TEST_P(MsSqlDrivers, BDClearNamesAnObjectThatStaysAndRemovesTheRest) {
    Install();
    const QString inUse = "Cannot DROP TABLE '_Driver' because it is being referenced by object 'V_Terminals'.";
    s_.fail("DROP TABLE _Driver", SqlError(inUse, 3729));
    try {
        drv_->BDClear(false);
        ADD_FAILURE() << "BDClear succeeded";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.text().startsWith("Из БД СКУД удалено не всё, остались: таблица _Driver (" + inUse + ")"))
            << e.text().toStdString();
        // Not the ACS holding its tables: the advice says so, and the code stays.
        EXPECT_TRUE(e.text().endsWith(". Повторите удаление, устранив названную причину.")) << e.text().toStdString();
        EXPECT_EQ(e.nativeCode(), 3729);
    }
    EXPECT_TRUE(s_.Triggers().isEmpty()) << "the triggers went first";
    EXPECT_TRUE(s_.HasTable("_Driver"));
    EXPECT_FALSE(s_.HasTable("_KeysState")) << "each object on its own";
    EXPECT_TRUE(NeedConf()) << "the next start repairs it";

    // A trigger that stays: BDConfig fails and makes none.
    FakeSqlServer other;
    auto d = Driver(other);
    other.AddTrigger("DelDrv", "_Driver");
    other.fail("DROP TRIGGER DelDrv", SqlError("Cannot drop the trigger: permission denied", 3701));
    EXPECT_THROW(d->BDConfig(), SqlError);
    EXPECT_EQ(other.Triggers(), QStringList{"DelDrv"});

    // The connection lost: every drop counts.
    s_.kill();
    EXPECT_THROW(drv_->BDClear(true), SqlError);
}

TEST_P(MsSqlDrivers, BDClearFailureReachesTheUserOnce) {
    FakeSqlOpener opener;
    opener.make = [] { return std::make_unique<FakeSqlServer>(); };
    TZvFaceIntegrationDriver obj(K().kind, opener.opener());
    TErrorEvents events;
    obj.SetOnError(events.Recorder());
    QString msg;
    bool need = false;
    obj.CheckBd("srv", "db", "", "user", "pw", msg, need);
    ASSERT_TRUE(obj.BDConfig());
    events.clear();
    opener.last().fail("DROP TABLE _KeysState", SqlError("Lock request time out period exceeded.", 1222));
    EXPECT_FALSE(obj.BDClear());
    ASSERT_TRUE(OneEvent(events, "Ошибка конфигурирования БД"));
    // The table, and the sequence it still uses, each named.
    EXPECT_TRUE(events[0].text.startsWith("Из БД СКУД удалено не всё, остались: таблица _KeysState (не удалось: "
                                          "таблицы СКУД заняты её транзакциями (4 попытки). Lock request time out "
                                          "period exceeded.); последовательность _KeysState_SeqGen ("))
        << events[0].text.toStdString();
    EXPECT_TRUE(events[0].text.endsWith(". Повторите удаление, когда СКУД освободит свои таблицы."));
}

// Every trigger names the queue's columns (Seq is the engine's), and where a
// change queues a removal and an addition, the removal comes first.
TEST_P(MsSqlDrivers, TriggersNameTheQueueColumnsAndRemoveBeforeAdding) {
    static const QRegularExpression kInsert(
        R"(INSERT INTO _KeysState(\s*\([^)]*\))?\s+select\s+[^\n]*?,\s*[\w.]+\s*,\s*([01])\s+from)",
        QRegularExpression::CaseInsensitiveOption);
    int inserts = 0;
    for (const auto& c : Install()) {
        if (!c.sql.contains("TRIGGER") || !c.sql.startsWith("CREATE"))
            continue;
        QString states;
        for (auto it = kInsert.globalMatch(c.sql); it.hasNext();) {
            const auto m = it.next();
            EXPECT_EQ(m.captured(1).remove(' '), "(AcsKey,Driver,State)") << c.sql.toStdString();
            states += m.captured(2);
            ++inserts;
        }
        EXPECT_EQ(c.sql.count("INSERT INTO _KeysState"), states.size()) << c.sql.toStdString();
        QString sorted = states;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(states, sorted) << c.sql.toStdString();
    }
    EXPECT_EQ(inserts > 0, K().kind != TFdDriverType::FdHoneywell) << "Honeywell has no change trigger";
}

// ---- refill ----

// SQL Server's session as statements leave it: the settings that outlive a
// statement, and the transactions open.
struct TMsSqlSessionState {
    bool xactAbort = false;
    int lockTimeout = -1;
    QString deadlockPriority = "NORMAL";
    int trancount = 0;
    bool operator==(const TMsSqlSessionState&) const = default;

    void Apply(const QString& sql) {
        static const QRegularExpression lock(R"(^SET LOCK_TIMEOUT (-?\d+)$)");
        static const QRegularExpression priority(R"(^SET DEADLOCK_PRIORITY (\w+)$)");
        static const QRegularExpression abort(R"(^SET XACT_ABORT (ON|OFF)$)");
        if (const auto m = lock.match(sql); m.hasMatch())
            lockTimeout = m.captured(1).toInt();
        else if (const auto m = priority.match(sql); m.hasMatch())
            deadlockPriority = m.captured(1);
        else if (const auto m = abort.match(sql); m.hasMatch())
            xactAbort = m.captured(1) == "ON";
        else if (sql == "BEGIN TRANSACTION")
            ++trancount;
        else if (sql == "COMMIT TRANSACTION" || sql == "ROLLBACK TRANSACTION")
            trancount = 0;
    }
};

std::ostream& operator<<(std::ostream& os, const TMsSqlSessionState& s) {
    return os << "XACT_ABORT " << s.xactAbort << ", LOCK_TIMEOUT " << s.lockTimeout << ", DEADLOCK_PRIORITY "
              << s.deadlockPriority.toStdString() << ", open transactions " << s.trancount;
}

bool IsRefillStatement(const QString& sql) {
    return sql.startsWith("DELETE FROM _KeysState") || sql.startsWith("INSERT INTO _KeysState");
}

// The refill's statements each ran inside one transaction that a statement
// given up on rolls back whole (XACT_ABORT), waiting at most a second for a
// lock and yielding in a deadlock; afterwards the session is as it was.
::testing::AssertionResult RefillsInYieldingTransactions(const std::vector<FakeSqlSession::Call>& calls) {
    TMsSqlSessionState st;
    for (const auto& c : calls) {
        st.Apply(c.sql);
        if (IsRefillStatement(c.sql) &&
            (st.trancount != 1 || !st.xactAbort || st.lockTimeout < 0 || st.lockTimeout > 1000 ||
             st.deadlockPriority != "LOW"))
            return ::testing::AssertionFailure() << c.sql.left(40).toStdString() << " ran with " << st;
    }
    if (!(st == TMsSqlSessionState{}))
        return ::testing::AssertionFailure() << "the session was left with " << st;
    return ::testing::AssertionSuccess();
}

TEST_P(MsSqlDrivers, SyncDriverKeepsPendingRemovalsAndRefillsAfterThem) {
    EXPECT_FALSE(drv_->SyncDriver(""));
    ASSERT_TRUE(s_.calls().empty());
    ASSERT_TRUE(drv_->SyncDriver("O'Neil's"));
    EXPECT_TRUE(RefillsInYieldingTransactions(s_.calls()));
    std::vector<FakeSqlSession::Call> calls;
    for (const auto& c : s_.calls()) {
        if (IsRefillStatement(c.sql))
            calls.push_back(c);
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].sql.startsWith("DELETE FROM _KeysState"));
    EXPECT_TRUE(calls[0].sql.contains("State<>0")) << "pending removals stay";
    // Locking READ COMMITTED would wait for the rows of ACS transactions still open.
    EXPECT_TRUE(calls[0].sql.startsWith("DELETE FROM _KeysState WITH (READPAST)")) << calls[0].sql.toStdString();
    EXPECT_TRUE(calls[1].sql.startsWith("INSERT INTO _KeysState (AcsKey,Driver,State)"));
    EXPECT_TRUE(calls[1].sql.contains(K().qualifying)) << calls[1].sql.toStdString();
    for (const auto& c : calls) {
        EXPECT_EQ(c.params, std::vector<SqlValue>{QString("O'Neil's")});
        EXPECT_EQ(c.timeoutMs, K().scanTimeoutMs);
    }
    EXPECT_EQ(s_.statements().filter(QRegularExpression("^COMMIT TRANSACTION$")).size(), 1);
    // The count selects by the same condition.
    QString msg;
    bool need;
    const std::size_t from = s_.calls().size();
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_TRUE(s_.calls()[from].sql.contains(K().qualifying)) << s_.calls()[from].sql.toStdString();
}

// A refill that fails half-way is rolled back whole and not retried; one that
// met an ACS transaction's lock yields and tries again; either way the
// session's settings are given back.
TEST_P(MsSqlDrivers, SyncDriverRollsBackWholeAndYieldsToLocks) {
    const auto count = [](const FakeSqlSession& s, const char* statement) {
        return s.statements().filter(QRegularExpression(QString("^") + statement + "$")).size();
    };
    {
        FakeSqlServer refused;
        refused.fail("INSERT INTO _KeysState", SqlError("The INSERT permission was denied on the object '_KeysState'.", 229));
        EXPECT_THROW(Driver(refused)->SyncDriver(kT), SqlError);
        EXPECT_TRUE(RefillsInYieldingTransactions(refused.calls()));
        EXPECT_EQ(count(refused, "BEGIN TRANSACTION"), 1);
        EXPECT_EQ(count(refused, "ROLLBACK TRANSACTION"), 1);
        EXPECT_EQ(count(refused, "COMMIT TRANSACTION"), 0);
    }
    {
        FakeSqlServer busy;
        busy.fail("DELETE FROM _KeysState", SqlError("Lock request time out period exceeded.", 1222), 2);
        ASSERT_TRUE(Driver(busy)->SyncDriver(kT));
        EXPECT_TRUE(RefillsInYieldingTransactions(busy.calls()));
        EXPECT_EQ(count(busy, "BEGIN TRANSACTION"), 3);
        EXPECT_EQ(count(busy, "ROLLBACK TRANSACTION"), 2);
        EXPECT_EQ(count(busy, "COMMIT TRANSACTION"), 1);
    }
}

// The hand-out reads a queued person by the refill's own condition: one who no
// longer qualifies gives no row and is skipped, as the refill leaves it out.
TEST_P(MsSqlDrivers, HandOutSelectsByTheRefillsCondition) {
    ASSERT_TRUE(drv_->SyncDriver(kT));
    QString refill;
    for (const auto& c : s_.calls()) {
        if (c.sql.startsWith("INSERT INTO _KeysState"))
            refill = c.sql;
    }
    const qsizetype at = refill.toLower().lastIndexOf("where");
    ASSERT_GE(at, 0) << refill.toStdString();
    const QString condition = refill.mid(at + 5).trimmed();
    ASSERT_FALSE(condition.isEmpty());

    QueueOne(s_, K().key, 1, kT, 5);
    const std::size_t from = s_.calls().size();
    EXPECT_EQ(GetRec(*drv_, kT).state, -2);
    const auto calls = CallsFrom(from);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{K().key});  // the person read
    EXPECT_TRUE(calls[1].sql.contains(condition))
        << calls[1].sql.toStdString() << "\nlacks\n" << condition.toStdString();
}

// ---- the queue ----

TEST_P(MsSqlDrivers, HandsOutTheOldestRowAndRemovesItByItsOrderValue) {
    // Nothing queued: -1, the other values untouched.
    TGot g = GetRec(*drv_, kT);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, -1);
    EXPECT_EQ(g.key, "untouched");
    EXPECT_EQ(drv_->LastState(), -1);
    ASSERT_EQ(s_.calls().size(), 1u);
    EXPECT_TRUE(IsQueueRead(s_.calls()[0].sql));
    EXPECT_TRUE(s_.calls()[0].sql.contains("order by Seq")) << s_.calls()[0].sql.toStdString();
    EXPECT_EQ(s_.calls()[0].params, std::vector<SqlValue>{kT});

    // A removal: handed out as read, no person read; the row goes with ProcessDelRec.
    QueueOne(s_, K().key, 0, kT, 1234);
    g = GetRec(*drv_, kT);
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.key, K().keyText);
    EXPECT_EQ(g.id, "untouched");
    EXPECT_EQ(drv_->LastAcsKey(), K().keyText);
    EXPECT_EQ(drv_->LastDriver(), kT);
    EXPECT_EQ(s_.calls().size(), 2u);
    ASSERT_TRUE(drv_->ProcessDelRec(kT));
    ASSERT_TRUE(drv_->ProcessDelRec(kT));  // removed once: nothing outstanding
    ASSERT_EQ(s_.calls().size(), 3u);
    EXPECT_TRUE(IsHandedRowDelete(s_.calls()[2]));
    // The key goes back as it came.
    EXPECT_EQ(s_.calls()[2].params, (std::vector<SqlValue>{kT, qint64(1234), K().key, qint64(0)}));

    EXPECT_FALSE(GetRec(*drv_, "").ok);
    EXPECT_FALSE(drv_->ProcessDelRec(""));
    EXPECT_EQ(s_.calls().size(), 3u);
}

TEST_P(MsSqlDrivers, SkipsAnAdditionWhosePersonIsGoneOrAStateItDoesNotKnow) {
    QueueOne(s_, K().key, 1, kT, 7);
    TGot g = GetRec(*drv_, kT);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, -2);
    auto calls = s_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{K().key});  // the person read, key as read
    EXPECT_TRUE(IsHandedRowDelete(calls[2]));
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{kT, qint64(7), K().key, qint64(1)}));
    EXPECT_FALSE(drv_->TakeSkip()) << "an ordinary skip is no data fault";

    QueueOne(s_, K().key, 7, kT, 8);
    EXPECT_EQ(GetRec(*drv_, kT).state, -2);
    const auto skip = drv_->TakeSkip();
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->code, "ErrData");
    EXPECT_EQ(s_.calls().back().params, (std::vector<SqlValue>{kT, qint64(8), K().key, qint64(7)}));
}

TEST_P(MsSqlDrivers, AFailedReadLeavesTheRowQueued) {
    s_.fail(IsQueueRead, SqlError("Communication link failure", 0, "08S01"), 1);
    EXPECT_THROW(GetRec(*drv_, kT), SqlError);

    // The person read fails: the row is neither handed out nor removed.
    QueueOne(s_, K().key, 1, kT);
    s_.fail([](const QString& sql) { return !IsQueueRead(sql); }, SqlError("Query timeout expired", 0, "HYT00"), 1);
    EXPECT_THROW(GetRec(*drv_, kT), SqlError);
    EXPECT_TRUE(drv_->ProcessDelRec(kT));
    for (const auto& c : s_.calls())
        EXPECT_FALSE(IsHandedRowDelete(c)) << c.sql.toStdString();
}

TEST_P(MsSqlDrivers, TerminalListTakesValuesBound) {
    ExpectTerminalList(K().kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MsSqlDrivers, ::testing::ValuesIn(Kinds()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
