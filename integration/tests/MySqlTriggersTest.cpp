// The MySQL family's triggers (Sigur's schema) on the real MariaDB servers:
// the ACS's own transactions never fail because of the triggers or their
// renewal, CheckBd tells every stale form of a trigger from the current one,
// the queue keeps its order when an earlier version's table is upgraded, a
// missing privilege is named, and all of it on a server that folds table names
// to lower case as a Windows server does.
#include "AcsHarness.h"
#include "DrainCompare.h"
#include "HeldAcsTransaction.h"
#include "SigurDrv.h"
#include "SigurFixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <QScopeGuard>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";

struct TStoredTrigger {
    QString name, timing, event, table, body;
};

std::map<QString, TStoredTrigger> StoredTriggers(TSigurFixture& db) {
    std::map<QString, TStoredTrigger> triggers;
    const SqlResult r = db.Exec(
        "SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_STATEMENT\n"
        "FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()");
    for (const auto& row : r.rows) {
        TStoredTrigger t{SqlToText(row[0]), SqlToText(row[1]), SqlToText(row[2]), SqlToText(row[3]), SqlToText(row[4])};
        triggers[t.name] = t;
    }
    return triggers;
}

void Recreate(TSigurFixture& db, const TStoredTrigger& was, const TStoredTrigger& now) {
    db.Exec("DROP TRIGGER " + was.name);
    db.Exec("CREATE TRIGGER " + now.name + ' ' + now.timing + ' ' + now.event + " ON " + now.table +
            " FOR EACH ROW\n" + now.body);
}

// Every installed trigger replaced by one that does the same after a statement
// of its own: an earlier version as far as CheckBd can tell, so the next
// BDConfig replaces each of them.
void AgeTriggers(TSigurFixture& db) {
    for (auto [name, t] : StoredTriggers(db)) {
        const TStoredTrigger was = t;
        t.body = "BEGIN\nSET @aged = 1;\n" + t.body + ";\nEND";
        Recreate(db, was, t);
    }
}

bool Aged(TSigurFixture& db) {
    const auto triggers = StoredTriggers(db);
    return !triggers.empty() && std::all_of(triggers.begin(), triggers.end(),
                                            [](const auto& t) { return t.second.body.contains("@aged"); });
}

// ---- CheckBd ----

struct TStaleCase {
    const char* name;
    const char* trigger;  // the one changed
    std::function<void(TStoredTrigger&, const std::map<QString, TStoredTrigger>&)> change;
    bool stale;
};

class MySqlStaleTrigger : public ::testing::TestWithParam<TStaleCase> {};

TEST_P(MySqlStaleTrigger, AsksForConfigurationUnlessOnlyWhiteSpaceDiffers) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    const auto triggers = StoredTriggers(db);
    const TStoredTrigger was = triggers.at(GetParam().trigger);
    TStoredTrigger now = was;
    GetParam().change(now, triggers);
    Recreate(db, was, now);
    if (GetParam().stale) {
        EXPECT_TRUE(acs.Reconfigures());
        EXPECT_EQ(StoredTriggers(db).at(GetParam().trigger).body, was.body);
    } else {
        bool need = true;
        ASSERT_TRUE(acs.Connect(nullptr, &need));
        EXPECT_FALSE(need);
    }
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MySqlStaleTrigger,
    ::testing::Values(
        // An earlier single-statement form: the first statement of today's body.
        TStaleCase{"BodyContainedInTheCurrentOne", "UpdPers",
                   [](TStoredTrigger& t, const auto&) {
                       const qsizetype from = t.body.indexOf("INSERT");
                       t.body = t.body.mid(from, t.body.indexOf(';', from) - from);
                   },
                   true},
        TStaleCase{"BeforeInPlaceOfAfter", "InsPers", [](TStoredTrigger& t, const auto&) { t.timing = "BEFORE"; },
                   true},
        TStaleCase{"OtherEvent", "DelPers", [](TStoredTrigger& t, const auto&) { t.event = "UPDATE"; }, true},
        TStaleCase{"OtherTable", "DelPhoto", [](TStoredTrigger& t, const auto&) { t.table = "personal"; }, true},
        TStaleCase{"BodyOfAnotherTrigger", "InsPhoto",
                   [](TStoredTrigger& t, const auto& all) { t.body = all.at("InsPers").body; }, true},
        TStaleCase{"OnlyWhiteSpaceDiffers", "UpdPers",
                   [](TStoredTrigger& t, const auto&) { t.body = "\n  " + t.body.replace("\n", " \n\t ") + "  "; },
                   false}),
    [](const auto& i) { return std::string(i.param.name); });

// A renewal that gave up half way leaves a standby trigger beside the stale
// one, beside the current one (cut short at its last step), or in place of the
// trigger it replaces: the next CheckBd asks for configuration and BDConfig
// finishes the work, the standby gone.
TEST(MySqlRenewal, FinishesWhatARenewalThatGaveUpLeft) {
    enum class Left { BesideStale, BesideCurrent, Alone };
    for (const Left left : {Left::BesideStale, Left::BesideCurrent, Left::Alone}) {
        SCOPED_TRACE(left == Left::BesideStale     ? "standby beside the stale trigger"
                     : left == Left::BesideCurrent ? "standby beside the current trigger"
                                                   : "standby alone");
        ZV_ACS_DB(db, TSigurFixture, true);
        TAcsHarness acs(db.DriverType(), db);
        ASSERT_TRUE(acs.Install({kT1}));
        const TStoredTrigger current = StoredTriggers(db).at("UpdPers");
        TStoredTrigger standby = current;
        standby.name = "UpdPers_zvnext";
        db.Exec("CREATE TRIGGER " + standby.name + ' ' + standby.timing + ' ' + standby.event + " ON " +
                standby.table + " FOR EACH ROW\n" + standby.body);
        TStoredTrigger stale = current;
        stale.body = "BEGIN\nSET @aged = 1;\n" + current.body + ";\nEND";
        if (left == Left::BesideStale)
            Recreate(db, current, stale);
        else if (left == Left::Alone)
            db.Exec("DROP TRIGGER UpdPers");
        EXPECT_TRUE(acs.Reconfigures());
        const auto after = StoredTriggers(db);
        EXPECT_EQ(after.count("UpdPers_zvnext"), 0u);
        ASSERT_EQ(after.count("UpdPers"), 1u);
        EXPECT_EQ(after.at("UpdPers").body, current.body);
        EXPECT_TRUE(acs.events.empty());
    }
}

// ---- the ACS's transactions ----

struct TLoad {
    int transactions = 0;
    std::map<long long, int> failures;  // native error code -> count
    int failed() const {
        int n = 0;
        for (const auto& [code, count] : failures)
            n += count;
        return n;
    }
};

std::string Describe(const TLoad& l) {
    std::string s = std::to_string(l.transactions) + " transactions, failures:";
    for (const auto& [code, count] : l.failures)
        s += " " + std::to_string(code) + "x" + std::to_string(count);
    return s;
}

// `writers` ACS sessions, each on persons of its own (so that they never wait
// for one another's rows), each transaction reading a person, adding a photo,
// renaming the person and replacing another, with `pauseMs` inside before the
// second write and as much after the commit. With `sharedRow` the rename
// takes a person every writer renames as well, after the writer's own (one
// statement then waits for another writer after changing a row). Runs until `stop`, or for `rounds` transactions per writer.
// `hold`, while set, keeps the writers between transactions (`idle` counts
// those waiting).
TLoad RunWriters(TSigurFixture& db, int writers, int pauseMs, int rounds, bool sharedRow, const std::atomic<bool>& stop,
                 const std::atomic<bool>* hold = nullptr, std::atomic<int>* idle = nullptr) {
    const QString addPerson = "INSERT INTO personal (id, name, STATUS, CODEKEY) VALUES (:id, 'n', 'AVAILABLE', x'18000001')";
    db.Exec(addPerson, {qint64{9999}});
    const QString rename = sharedRow ? "UPDATE personal SET name=:n WHERE id IN (:id, 9999)"
                                     : "UPDATE personal SET name=:n WHERE id=:id";
    for (int w = 0; w < writers; ++w) {
        for (int k = 0; k < 2; ++k)
            db.Exec(addPerson, {qint64{1000 + w * 10 + k}});
    }
    std::vector<TLoad> loads(static_cast<std::size_t>(writers));
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            TLoad& load = loads[static_cast<std::size_t>(w)];
            const auto session = db.Open();
            const qint64 id = 1000 + w * 10, other = id + 1;
            for (int i = 0; (rounds == 0 || i < rounds) && !stop; ++i) {
                if (hold != nullptr && *hold) {
                    ++*idle;
                    while (*hold && !stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    --*idle;
                }
                try {
                    session->begin();
                    session->exec("SELECT name FROM personal WHERE id=:id", {id});
                    session->exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, 'x')", {id});
                    if (pauseMs > 0)
                        session->exec(QString("SELECT SLEEP(%1)").arg(pauseMs / 1000.0));
                    session->exec(rename, {"n" + QString::number(i), id});
                    session->exec("DELETE FROM personal WHERE id=:id", {other});
                    session->exec(addPerson, {other});
                    session->commit();
                    ++load.transactions;
                    if (pauseMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                } catch (const SqlError& e) {
                    ++load.failures[e.nativeCode()];
                    try {
                        session->rollback();
                    } catch (const SqlError&) {
                    }
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    TLoad all;
    for (const TLoad& l : loads) {
        all.transactions += l.transactions;
        for (const auto& [code, count] : l.failures)
            all.failures[code] += count;
    }
    return all;
}

// One ACS transaction inserts with a pause, another session deletes meanwhile:
// the queue's numbering must not make the first fail.
TEST(MySqlAcsTransactions, OneInsertingWithAPauseCommitsWhileAnotherDeletes) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));
    const auto a = db.Open();
    const auto b = db.Open();
    std::string failed;
    std::thread inserter([&] {
        try {
            a->begin();
            a->exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (20, 'x')");
            a->exec("SELECT SLEEP(1)");
            a->exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (21, 'y')");
            a->commit();
        } catch (const SqlError& e) {
            failed = e.text().toStdString();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NO_THROW(b->exec("DELETE FROM photo WHERE ID=1"));
    inserter.join();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(db.Exec("SELECT count(*) FROM photo WHERE ID IN (20, 21)").rows.at(0).at(0), SqlValue{qint64{2}});
    // Both transactions renewed their persons on both terminals.
    EXPECT_EQ(db.Queue(kT1).size(), 6u);
}

// Eight ACS writers without pauses, each on rows of its own, so that without
// the triggers no transaction ever waits for another's rows and none fails;
// with the triggers (every writer queueing into the one queue table, reading
// the one terminal table) none fails either. Both counts are zero by
// construction, not by chance.
TEST(MySqlAcsTransactions, EightWritersOnRowsOfTheirOwnNeverFailWithTheTriggers) {
    const std::atomic<bool> stop{false};
    {
        ZV_ACS_DB(db, TSigurFixture, true);
        const TLoad without = RunWriters(db, 8, 0, 100, false, stop);
        EXPECT_EQ(without.failed(), 0) << "the load itself: " << Describe(without);
        EXPECT_EQ(without.transactions, 800);
    }
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));
    const TLoad with = RunWriters(db, 8, 0, 100, false, stop);
    EXPECT_EQ(with.failed(), 0) << Describe(with);
    EXPECT_EQ(with.transactions, 800);
    EXPECT_GT(db.Queue(kT1).size(), 0u);
}

// Four ACS writers pausing inside their transactions while the triggers are
// renewed again and again: no ACS transaction fails; each renewal either
// replaced the triggers or failed saying the old ones stay, and they do; no
// change is missed.
TEST(MySqlAcsTransactions, FourPausingWritersSurviveRenewals) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));

    std::atomic<bool> stop{false}, hold{false};
    std::atomic<int> idle{0};
    TLoad load;
    std::thread writers([&] { load = RunWriters(db, 4, 30, 0, false, stop, &hold, &idle); });
    int renewed = 0, yielded = 0;
    for (int round = 0; round < 4; ++round) {
        hold = true;
        while (idle < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        AgeTriggers(db);
        hold = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        acs.events.clear();
        if (acs.obj.BDConfig()) {
            ++renewed;
            EXPECT_FALSE(Aged(db));
        } else {
            ++yielded;
            ASSERT_FALSE(acs.events.empty());
            EXPECT_TRUE(acs.events.back().text.contains("Прежние триггеры оставлены"))
                << acs.events.back().text.toStdString();
        }
    }
    stop = true;
    writers.join();
    std::cout << "renewed " << renewed << ", gave way " << yielded << "; ACS: " << Describe(load) << '\n';
    EXPECT_EQ(load.failed(), 0) << Describe(load);
    EXPECT_GT(load.transactions, 0);

    acs.events.clear();
    ASSERT_TRUE(acs.obj.BDConfig());
    bool need = true;
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_FALSE(need);
    ASSERT_TRUE(DrainInto(acs.obj, kT1, terminal, nullptr, 100000));
    EXPECT_TRUE(SamePersons(terminal, RefillOf(acs.obj)));
}

// ---- each step with an ACS transaction held across it ----

// The one-time upgrade from an AUTO_INCREMENT queue, a renewal of stale
// triggers and the clear, each while an ACS transaction holds the tables the
// step needs: the step never queues (it asks, and is refused at once), so the
// other ACS session's writes wait for nothing; it gives way after its tries
// leaving everything as it was, says so, and the next run completes.
TEST(MySqlYielding, EachStepLetsTheAcsWriteAndCompletesOnceTheTablesAreFree) {
    const auto seqIsAutoIncrement = [](TSigurFixture& db) {
        return SqlToText(db.Exec("SELECT EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                 "AND TABLE_NAME = '_KeysState' AND COLUMN_NAME = 'Seq'")
                             .rows.at(0)
                             .at(0))
            .contains("auto_increment", Qt::CaseInsensitive);
    };
    const auto queueTableThere = [](TSigurFixture& db) {
        return !db.Exec("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                        "AND TABLE_NAME = '_KeysState'")
                    .rows.empty();
    };
    const struct {
        const char* step;
        std::function<void(TSigurFixture&)> prepare;
        bool clear;
        std::function<bool(TSigurFixture&)> done;
        const char* gaveWay;
    } steps[] = {
        {"upgrade",
         [](TSigurFixture& db) { db.Exec("ALTER TABLE _KeysState MODIFY Seq BIGINT NOT NULL AUTO_INCREMENT"); }, false,
         [&](TSigurFixture& db) { return !seqIsAutoIncrement(db); }, "Очередь оставлена как была"},
        {"renewal", AgeTriggers, false, [](TSigurFixture& db) { return !Aged(db); }, "Прежние триггеры оставлены"},
        {"clear", [](TSigurFixture&) {}, true, [&](TSigurFixture& db) { return !queueTableThere(db); },
         "Из БД СКУД удалено не всё, остались: триггеры"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        ZV_ACS_DB(db, TSigurFixture, true);
        TAcsHarness acs(db.DriverType(), db);
        ASSERT_TRUE(acs.Install({kT1}));
        step.prepare(db);
        const auto run = [&] { return step.clear ? acs.obj.BDClear() : acs.obj.BDConfig(); };
        const auto held = db.Open();
        const auto other = db.Open();
        const THeldStepRun r = RunWhileAnAcsTransactionIsHeld(
            *held, [](SqlSession& s) { s.exec("UPDATE personal SET name='held' WHERE id=1"); }, *other,
            [](SqlSession& s, int n) { s.exec("UPDATE personal SET name=:n WHERE id=2", {"n" + QString::number(n)}); },
            run);
        ExpectTheAcsYieldedTo(r, step.step);
        EXPECT_FALSE(r.firstResult);
        EXPECT_TRUE(acs.obj.GaveWay());
        EXPECT_FALSE(step.done(db)) << "what gave way left everything as it was";
        ASSERT_FALSE(acs.events.empty());
        EXPECT_TRUE(acs.events.back().text.contains(step.gaveWay)) << acs.events.back().text.toStdString();
        if (std::string(step.step) == "upgrade")
            EXPECT_TRUE(seqIsAutoIncrement(db));

        acs.events.clear();
        EXPECT_TRUE(run()) << (acs.events.empty() ? std::string() : acs.events.back().text.toStdString());
        EXPECT_FALSE(acs.obj.GaveWay());
        EXPECT_TRUE(step.done(db));
    }
}

// ---- the queue ----

// An earlier version numbered the queue with AUTO_INCREMENT: the table is
// changed in place and what it holds is still handed out first.
TEST(MySqlQueue, AnEarlierAutoIncrementQueueIsUpgradedInPlaceKeepingItsOrder) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Exec("ALTER TABLE _KeysState MODIFY Seq BIGINT NOT NULL AUTO_INCREMENT");
    db.FillQueue(kT1, TSigurFixture::kPetrova, 0);
    db.FillQueue(kT1, TSigurFixture::kIvanov, 1);
    EXPECT_TRUE(acs.Reconfigures());
    db.Exec("UPDATE personal SET name='Орлов-Щукин Ё.' WHERE id=5");
    EXPECT_EQ(acs.Drain(kT1), QStringList({"2:0", "1:1", "5:0"}));
}

// ---- privileges ----

// A user with exactly the privileges the installation needs installs; one
// without TRIGGER is refused with a message naming it.
TEST(MySqlPrivileges, TheListedOnesSufficeAndAMissingOneIsNamed) {
    ZV_ACS_DB(db, TSigurFixture, true);
    const QString user = "zv" + db.Database().right(12);
    const auto grant = [&](const QString& who, const QString& privileges) {
        db.Exec("CREATE USER '" + who + "'@'%' IDENTIFIED BY 'zv-pw'");
        db.Exec("GRANT " + privileges + " ON " + db.Database() + ".* TO '" + who + "'@'%'");
    };
    const QString needed = "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, INDEX, TRIGGER";
    grant(user + "a", needed);
    grant(user + "b", QString(needed).remove(", TRIGGER"));
    const auto drop = qScopeGuard([&] {
        db.Exec("DROP USER '" + user + "a'@'%'");
        db.Exec("DROP USER '" + user + "b'@'%'");
    });
    TAcsHarness enough(db.DriverType(), TAcsLogin{db.Server(), db.Database(), {}, user + "a", "zv-pw"});
    EXPECT_TRUE(enough.Reconfigures());
    db.Exec("DROP TRIGGER InsPers");
    TAcsHarness lacking(db.DriverType(), TAcsLogin{db.Server(), db.Database(), {}, user + "b", "zv-pw"});
    ASSERT_TRUE(lacking.Connect());
    EXPECT_FALSE(lacking.obj.BDConfig());
    ASSERT_FALSE(lacking.events.empty());
    EXPECT_TRUE(lacking.events.back().text.contains("нет права TRIGGER на таблицу «personal»"))
        << lacking.events.back().text.toStdString();
}

// A user of the server for one test, dropped with it.
class TMySqlUser {
public:
    TMySqlUser(TSigurFixture& db, const char* suffix) : db_(db), name_("zv" + db.Database().right(12) + suffix) {
        db_.Exec("CREATE USER '" + name_ + "'@'%' IDENTIFIED BY 'zv-pw'");
    }
    ~TMySqlUser() {
        try {
            db_.Exec("DROP USER '" + name_ + "'@'%'");
        } catch (const SqlError&) {
            // a user left behind holds no right on anything that stays
        }
    }
    // `table` "*": the whole database.
    void Grant(const QString& privileges, const QString& table) const {
        db_.Exec("GRANT " + privileges + " ON " + db_.Database() + '.' + table + " TO '" + name_ + "'@'%'");
    }
    void Revoke(const QString& privileges, const QString& table) const {
        db_.Exec("REVOKE " + privileges + " ON " + db_.Database() + '.' + table + " FROM '" + name_ + "'@'%'");
    }
    const QString& Name() const { return name_; }
    // As a DEFINER clause names it.
    QString Account() const { return "`" + name_ + "`@`%`"; }
    // The rights an ACS gives its own programs: its own tables.
    void GrantAcsTables() const {
        for (const char* table : {"personal", "photo"})
            Grant("SELECT, INSERT, UPDATE, DELETE", table);
    }
    TAcsLogin Login() const { return TAcsLogin{db_.Server(), db_.Database(), {}, name_, "zv-pw"}; }
    std::unique_ptr<SqlSession> Open() const {
        return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db_.DriverType(), db_.Server(), db_.Database(), name_,
                                                               "zv-pw"));
    }

private:
    TSigurFixture& db_;
    QString name_;
};

// MariaDB runs a trigger with its definer's rights: the ACS's own user writes
// persons, cards and photos as before and every change is queued; a user
// without rights on our tables reaches none of them.
TEST(MySqlPrivileges, TheTriggersRunWithTheirDefinersRightsAndTheAcsUsersGetNone) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    const TMySqlUser acsUser(db, "a");
    acsUser.GrantAcsTables();
    auto s = acsUser.Open();
    const struct {
        const char* what;
        QString statement;
    } writes[] = {
        {"a person", "UPDATE personal SET name='Иванов И.К.' WHERE id=1"},
        {"a card", "UPDATE personal SET CODEKEY=x'18654321' WHERE id=1"},
        {"a photo", "UPDATE photo SET HIRES_RASTER=x'FFD8FFD9' WHERE ID=2"},
    };
    for (const auto& w : writes) {
        const std::size_t before = db.Queue(kT1).size();
        EXPECT_NO_THROW(s->exec(w.statement)) << w.what;
        EXPECT_EQ(db.Queue(kT1).size(), before + 2) << w.what;
    }

    const TMySqlUser stranger(db, "b");
    stranger.GrantAcsTables();
    auto x = stranger.Open();
    const auto before = db.Queue();
    const struct {
        const char* what;
        QString statement;
        const char* named;
    } refused[] = {
        {"reading the terminal list", "SELECT IP FROM _Driver", "SELECT на таблицу «_Driver»"},
        {"queuing a row", "INSERT INTO _KeysState (AcsKey, Driver, State, Seq) VALUES (1, '" + kT1 + "', 0, 0)",
         "INSERT на таблицу «_KeysState»"},
        {"changing a row", "UPDATE _KeysState SET State = 0", "UPDATE на таблицу «_KeysState»"},
    };
    for (const auto& r : refused) {
        try {
            x->exec(r.statement);
            ADD_FAILURE() << r.what << " was allowed";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().startsWith(QString("У пользователя БД нет права ") + r.named)) << e.text().toStdString();
        }
    }
    EXPECT_EQ(db.Queue(), before);
}

// A refusal at each step names the right in Russian: connecting, checking,
// handing out.
TEST(MySqlPrivileges, ARefusalAtEveryStepNamesTheRight) {
    ZV_ACS_DB(db, TSigurFixture, true);
    {
        TAcsHarness owner(db.DriverType(), db);
        ASSERT_TRUE(owner.Install({kT1}));
    }
    const TMySqlUser user(db, "c");
    const auto expectNamed = [](TAcsHarness& acs, const QString& named) {
        const QString text = acs.events.empty() ? QString() : acs.events.back().text;
        EXPECT_TRUE(text.startsWith("У пользователя БД нет права " + named)) << text.toStdString();
    };
    {
        TAcsHarness acs(db.DriverType(), user.Login());
        EXPECT_FALSE(acs.Connect());
        expectNamed(acs, "доступа к базе данных «" + db.Database() + "»");
    }
    user.Grant("SELECT", "_KeysState");
    {
        TAcsHarness acs(db.DriverType(), user.Login());
        EXPECT_FALSE(acs.Connect());
        expectNamed(acs, "SELECT на таблицу «personal»");
    }
    user.GrantAcsTables();
    user.Grant("SELECT", "_Driver");
    db.Exec("INSERT INTO _KeysState (AcsKey, Driver, State) VALUES (999, :t, 0)", {kT1});
    TAcsHarness acs(db.DriverType(), user.Login());
    ASSERT_TRUE(acs.Connect());
    const TRec handed = acs.Get(kT1);
    ASSERT_TRUE(handed.ok);
    ASSERT_NE(handed.state, -1);
    EXPECT_FALSE(acs.obj.ProcessDelRec(kT1, true));
    expectNamed(acs, "DELETE на таблицу «_KeysState»");
}

// ---- what the triggers run as ----

// The trigger made again as it is, under `account`.
void Redefine(TSigurFixture& db, const QString& trigger, const QString& account) {
    const TStoredTrigger t = StoredTriggers(db).at(trigger);
    db.Exec("DROP TRIGGER " + t.name);
    db.Exec("CREATE DEFINER=" + account + " TRIGGER " + t.name + ' ' + t.timing + ' ' + t.event + " ON " + t.table +
            " FOR EACH ROW\n" + t.body);
}

// What an installing user needs on the ACS's database.
const QString kInstallerRights = "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, INDEX, TRIGGER";

// The definers of the triggers, each once.
std::set<QString> Definers(TSigurFixture& db) {
    std::set<QString> definers;
    for (const auto& row : db.Exec("SELECT DEFINER FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()").rows)
        definers.insert(SqlToText(row.at(0)));
    return definers;
}

bool ServiceTablesThere(TSigurFixture& db) {
    return SqlToInt64(db.Exec("SELECT count(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                              "AND TABLE_NAME IN ('_Driver', '_KeysState')")
                          .rows.at(0)
                          .at(0)) > 0;
}

// An ACS user's rename of a person goes through and queues the person's
// renewal on the terminal; the text of the failure otherwise.
QString AcsWriteFails(TSigurFixture& db, const TMySqlUser& acsUser, const QString& name) {
    const std::size_t before = db.Queue(kT1).size();
    try {
        acsUser.Open()->exec("UPDATE personal SET name=:n WHERE id=1", {name});
    } catch (const SqlError& e) {
        return e.text();
    }
    return db.Queue(kT1).size() == before + 2 ? QString() : QString("the change was not queued");
}

QString LastEvent(const TAcsHarness& acs) {
    return acs.events.empty() ? QString() : acs.events.back().text;
}

// An installer that lacks a right the triggers use (they run with its
// rights) would leave every ACS write failing: the installation is refused
// naming that right, before anything is made, and the ACS writes on.
TEST(MySqlRunAs, AnInstallerLackingARightTheTriggersUseIsRefusedWithNothingMade) {
    const struct {
        const char* lacking;
        std::function<void(const TMySqlUser&)> grant;
        const char* named;
    } cases[] = {
        {"INSERT", [](const TMySqlUser& u) { u.Grant(QString(kInstallerRights).remove("INSERT, "), "*"); },
         "INSERT на таблицу «_KeysState»"},
        {"SELECT on the terminal list",
         [](const TMySqlUser& u) {
             u.Grant(QString(kInstallerRights).remove("SELECT, "), "*");
             u.Grant("SELECT", "personal");
             u.Grant("SELECT", "photo");
         },
         "SELECT на таблицу «_Driver»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lacking);
        ZV_ACS_DB(db, TSigurFixture, true);
        const TMySqlUser installer(db, "i");
        c.grant(installer);
        TAcsHarness acs(db.DriverType(), installer.Login());
        bool need = false;
        ASSERT_TRUE(acs.Connect(nullptr, &need));
        EXPECT_TRUE(need);
        EXPECT_FALSE(acs.obj.BDConfig());
        EXPECT_TRUE(LastEvent(acs).startsWith(QString("У пользователя БД нет права ") + c.named))
            << LastEvent(acs).toStdString();
        EXPECT_FALSE(ServiceTablesThere(db));
        EXPECT_TRUE(Definers(db).empty());
        EXPECT_NO_THROW(db.Exec("UPDATE personal SET name='after' WHERE id=1"));
    }
}

// The triggers' definer loses a right after the installation, or a trigger
// is made again under another definer (one without the right, one the server
// no longer has): the check asks for configuration, and the configuration
// either mends it (gives the right back where the configuring user may,
// otherwise makes the triggers anew under that user) or fails naming the
// right. Whenever it reports success, the ACS writes and is queued.
TEST(MySqlRunAs, ADefinerWithoutItsRightsIsMendedOrRefusedNeverLeftBroken) {
    enum class By { Installer, Administrator, Colleague };
    const struct {
        const char* name;
        std::function<void(TSigurFixture&, const TMySqlUser& installer, const TMySqlUser& other)> change;
        By by;
        const char* refused;  // the right named; empty: mended
        bool definerKept;     // the triggers still run as the installer
    } cases[] = {
        {"installer trimmed, configuring itself",
         [](TSigurFixture&, const TMySqlUser& i, const TMySqlUser&) { i.Revoke("INSERT", "*"); }, By::Installer,
         "INSERT на таблицу «_KeysState»", true},
        {"installer trimmed, an administrator configures",
         [](TSigurFixture&, const TMySqlUser& i, const TMySqlUser&) { i.Revoke("INSERT", "*"); }, By::Administrator,
         "", true},
        {"installer trimmed, a colleague who may not grant configures",
         [](TSigurFixture&, const TMySqlUser& i, const TMySqlUser&) { i.Revoke("INSERT", "*"); }, By::Colleague, "",
         false},
        {"installer trimmed of TRIGGER, an administrator configures",
         [](TSigurFixture&, const TMySqlUser& i, const TMySqlUser&) { i.Revoke("TRIGGER", "*"); },
         By::Administrator, "", false},
        {"a trigger remade under a definer without the right",
         [](TSigurFixture& db, const TMySqlUser&, const TMySqlUser& o) {
             o.Grant("SELECT, TRIGGER", "*");
             Redefine(db, "UpdPers", o.Account());
         },
         By::Installer, "", true},
        {"a trigger remade under a definer the server does not have",
         [](TSigurFixture& db, const TMySqlUser&, const TMySqlUser& o) {
             Redefine(db, "UpdPers", "`" + o.Name() + "gone`@`%`");
         },
         By::Installer, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZV_ACS_DB(db, TSigurFixture, true);
        const TMySqlUser installer(db, "i"), other(db, "o"), colleague(db, "c"), acsUser(db, "a");
        installer.Grant(kInstallerRights, "*");
        colleague.Grant(kInstallerRights, "*");
        acsUser.GrantAcsTables();
        {
            TAcsHarness acs(db.DriverType(), installer.Login());
            ASSERT_TRUE(acs.Install({kT1})) << LastEvent(acs).toStdString();
        }
        ASSERT_EQ(AcsWriteFails(db, acsUser, "before"), "");
        c.change(db, installer, other);
        EXPECT_NE(AcsWriteFails(db, acsUser, "broken"), "") << "the change did not break the ACS's writes";
        TAcsHarness acs(db.DriverType(), c.by == By::Installer   ? installer.Login()
                                         : c.by == By::Colleague ? colleague.Login()
                                                                 : TAcsLogin(LoginOf(db)));
        bool need = false;
        ASSERT_TRUE(acs.Connect(nullptr, &need));
        EXPECT_TRUE(need);
        const bool configured = acs.obj.BDConfig();
        if (*c.refused) {
            EXPECT_FALSE(configured);
            EXPECT_TRUE(LastEvent(acs).startsWith(QString("У пользователя БД нет права ") + c.refused))
                << LastEvent(acs).toStdString();
            continue;
        }
        ASSERT_TRUE(configured) << LastEvent(acs).toStdString();
        EXPECT_EQ(AcsWriteFails(db, acsUser, "mended"), "");
        ASSERT_TRUE(acs.Connect(nullptr, &need));
        EXPECT_FALSE(need);
        const std::set<QString> definers = Definers(db);
        if (c.definerKept)
            EXPECT_EQ(definers, std::set<QString>{installer.Name() + "@%"});
        else
            EXPECT_EQ(definers.count(installer.Name() + "@%"), 0u);
    }
}

// The clear that cannot drop the service tables for want of a right says
// which, advises clearing as a user who holds it (not waiting for the ACS),
// and keeps the refusal's code; the triggers are gone all the same.
TEST(MySqlClear, ARefusalIsNamedAndTheAdviceFitsIt) {
    ZV_ACS_DB(db, TSigurFixture, true);
    const TMySqlUser installer(db, "i");
    installer.Grant(QString(kInstallerRights).remove(", DROP"), "*");
    {
        TAcsHarness acs(db.DriverType(), installer.Login());
        ASSERT_TRUE(acs.Install({kT1})) << LastEvent(acs).toStdString();
    }
    const auto session = installer.Open();
    TZvSigurDrv drv(*session);
    try {
        drv.BDClear(false);
        ADD_FAILURE() << "the clear succeeded";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.text().startsWith("Из БД СКУД удалено не всё, остались: таблица _Driver (У пользователя БД нет "
                                        "права DROP на таблицу «_Driver»"))
            << e.text().toStdString();
        EXPECT_TRUE(e.text().endsWith(". Повторите удаление под пользователем БД с названным правом."))
            << e.text().toStdString();
        EXPECT_EQ(e.nativeCode(), 1142);
    }
    EXPECT_TRUE(Definers(db).empty());
    EXPECT_TRUE(ServiceTablesThere(db));
}

// ---- a trigger of ours renamed ----

// MariaDB cannot rename a trigger: one of ours made again under another name
// by hand (under whatever definer) queues every change twice, and once a
// clear removed the queue it fails every ACS write. The check asks for
// configuration, which drops it and leaves ours; a clear drops it with ours.
// A trigger that does not write the queue is the ACS's own and stays.
TEST(MySqlRenamedTrigger, IsDroppedByTheConfigurationAndByTheClear) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Exec("CREATE TRIGGER acs_own AFTER UPDATE ON personal FOR EACH ROW SET @acs = NEW.id");
    const auto renameUpdPers = [&] {
        TStoredTrigger t = StoredTriggers(db).at("UpdPers");
        db.Exec("DROP TRIGGER UpdPers");
        t.name = "`UpdPers old`";
        db.Exec("CREATE TRIGGER " + t.name + ' ' + t.timing + ' ' + t.event + " ON " + t.table + " FOR EACH ROW\n" +
                t.body);
    };
    renameUpdPers();
    EXPECT_TRUE(acs.Reconfigures());
    auto triggers = StoredTriggers(db);
    EXPECT_EQ(triggers.count("UpdPers old"), 0u);
    EXPECT_EQ(triggers.count("UpdPers"), 1u);
    EXPECT_EQ(triggers.count("acs_own"), 1u);
    const std::size_t queued = db.Queue(kT1).size();
    db.Exec("UPDATE personal SET name='once' WHERE id=1");
    EXPECT_EQ(db.Queue(kT1).size(), queued + 2) << "renewed once, not twice";

    renameUpdPers();
    EXPECT_TRUE(acs.obj.BDClear()) << LastEvent(acs).toStdString();
    triggers = StoredTriggers(db);
    EXPECT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers.count("acs_own"), 1u);
    EXPECT_FALSE(ServiceTablesThere(db));
    EXPECT_NO_THROW(db.Exec("UPDATE personal SET name='after the clear' WHERE id=1"));
}

// ---- a server that folds table names ----

// The kind connects to its own port; this server listens on another.
TEST(MySqlLowerCaseTableNames, InstallsThenRenewsTwice) {
    std::unique_ptr<TSigurFixture> owner;
    QString why;
    owner = TSigurFixture::Create(true, &why, TestEngine::MySqlLc);
    if (!owner)
        ZV_SKIP_OR_FAIL_NO_SERVER(why);
    TSigurFixture& db = *owner;
    const int port = TestServerOf(TestEngine::MySqlLc).port;
    TZvFaceIntegrationDriver obj(db.DriverType(), [port](const SqlConnectParams& p) {
        SqlConnectParams onPort = p;
        for (QString& e : onPort.extra) {
            if (e.startsWith("Port="))
                e = QString("Port=%1").arg(port);
        }
        return SqlOpen(onPort);
    });
    TErrorEvents events;
    obj.SetOnError(events.Recorder());
    const auto needsConfiguration = [&] {
        QString msg;
        bool need = false;
        EXPECT_TRUE(obj.CheckBd(db.Server(), db.Database(), {}, db.UserName(), db.Password(), msg, need));
        return need;
    };
    ASSERT_TRUE(needsConfiguration());
    ASSERT_TRUE(obj.BDConfig()) << (events.empty() ? std::string() : events.front().text.toStdString());
    ASSERT_TRUE(obj.AddDriver(kT1));
    EXPECT_FALSE(needsConfiguration());
    for (int renewal = 1; renewal <= 2; ++renewal) {
        AgeTriggers(db);
        EXPECT_TRUE(needsConfiguration()) << "renewal " << renewal;
        EXPECT_TRUE(obj.BDConfig()) << "renewal " << renewal;
        EXPECT_FALSE(needsConfiguration()) << "renewal " << renewal;
        EXPECT_FALSE(Aged(db));
        EXPECT_TRUE(events.empty()) << events.front().text.toStdString();
    }
    db.Exec("DELETE FROM photo WHERE ID=1");
    EXPECT_EQ(db.Queue(kT1).size(), 2u);
}

}  // namespace
