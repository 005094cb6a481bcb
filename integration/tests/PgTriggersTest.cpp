// The PostgreSQL trigger family on the test server, through the Bastion-2
// kind: CheckBd takes only the very triggers it makes for current, a renewal
// yields to the ACS's own transactions, and BDConfig names the indexes the
// triggers' lookups lack. What roles may do to them: PgRightsTest.
#include "HeldAcsTransaction.h"
#include "PgTestRole.h"
#include "PgTriggers.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";

// ---- CheckBd compares exactly ----

// Statements run as they are, %1 the name of a role of the test's own.
std::function<void(TBast2Fixture&, const QString&)> Statements(const QStringList& statements) {
    return [=](TBast2Fixture& db, const QString& role) {
        for (const QString& s : statements)
            db.Exec(s.contains("%1") ? s.arg(role) : s);
    };
}

struct TStaleForm {
    const char* what;
    // turns the installed triggers into the stale form
    std::function<void(TBast2Fixture&, const QString& role)> make;
    QString change;  // an ACS change the current triggers queue
    QStringList queued;
};

void PrintTo(const TStaleForm& f, std::ostream* os) {
    *os << f.what;
}

const QStringList kPass101 = {"101:0", "101:1"};
const QStringList kIvanovsPasses = {"101:0", "109:0", "101:1", "109:1"};

const TStaleForm kStaleForms[] = {
    {"a plain trigger in place of the commit-time one",
     Statements({"DROP TRIGGER AddCard ON staff.card",
      "CREATE TRIGGER AddCard AFTER INSERT OR UPDATE OR DELETE ON staff.card FOR EACH ROW EXECUTE FUNCTION "
      "staff.AddCard()"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a constraint trigger not deferred",
     Statements({"DROP TRIGGER AddCard ON staff.card",
      "CREATE CONSTRAINT TRIGGER AddCard AFTER INSERT OR UPDATE OR DELETE ON staff.card "
      "NOT DEFERRABLE FOR EACH ROW EXECUTE FUNCTION staff.AddCard()"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"an event missing",
     Statements({"DROP TRIGGER UpdPass ON staff.pass",
      "CREATE CONSTRAINT TRIGGER UpdPass AFTER INSERT OR UPDATE ON staff.pass "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION staff.UpdPass()"}),
     "DELETE FROM staff.pass WHERE passid=101", kPass101},
    {"an update of one column only",
     Statements({"DROP TRIGGER UpdPhoto ON staff.person",
      "CREATE CONSTRAINT TRIGGER UpdPhoto AFTER INSERT OR UPDATE OF photo OR DELETE ON staff.person "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION staff.UpdPhoto()"}),
     "UPDATE staff.person SET name='Иванова' WHERE personid=1", kIvanovsPasses},
    {"a condition added",
     Statements({"DROP TRIGGER UpdPhoto ON staff.person",
      "CREATE CONSTRAINT TRIGGER UpdPhoto AFTER INSERT OR UPDATE OR DELETE ON staff.person "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (pg_trigger_depth() < 5) EXECUTE FUNCTION staff.UpdPhoto()"}),
     "UPDATE staff.person SET photo=NULL WHERE personid=1", kIvanovsPasses},
    // The current body contains this one: the loop declares its own variable.
    {"a body that the current one contains",
     [](TBast2Fixture& db, const QString&) {
         const QString current = db.FunctionText("updpass");
         ASSERT_TRUE(current.contains("DECLARE\nst integer;\n"));
         db.Exec(QString(current).remove("DECLARE\nst integer;\n"));
     },
     "UPDATE staff.pass SET returndate=now() WHERE passid=101", kPass101},
    // Switched off by an administrator: the triggers fire no more.
    {"a trigger disabled", Statements({"ALTER TABLE staff.card DISABLE TRIGGER AddCard"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a trigger firing only for replication", Statements({"ALTER TABLE staff.card ENABLE REPLICA TRIGGER AddCard"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function run with the caller's rights",
     Statements({"ALTER FUNCTION staff.AddCard() SECURITY INVOKER"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function handed to an owner without rights on our tables",
     Statements({"GRANT CREATE ON SCHEMA staff TO %1", "ALTER FUNCTION staff.AddCard() OWNER TO %1"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function that resolves names in the caller's search path",
     Statements({"ALTER FUNCTION staff.AddCard() RESET search_path"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function that resolves names in the ACS's schema, as an earlier version's",
     Statements({"ALTER FUNCTION staff.AddCard() SET search_path = pg_catalog, staff, pg_temp"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"the earlier version's advisory lock", [](TBast2Fixture& db, const QString&) { db.UseAdvisoryCommitLock(); },
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"the table whose lock the triggers take dropped", Statements({"DROP TABLE staff.\"_KeysState_Lock\""}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function PUBLIC may execute", Statements({"GRANT EXECUTE ON FUNCTION staff.updpass() TO PUBLIC"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function another role may execute, and pass on",
     Statements({"GRANT EXECUTE ON FUNCTION staff.deldrv() TO %1 WITH GRANT OPTION"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"the queue's numbering given to PUBLIC",
     Statements({"GRANT USAGE, SELECT, UPDATE ON SEQUENCE staff.\"_KeysState_Seq_seq\" TO PUBLIC"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a column of the terminal list given to PUBLIC", Statements({"GRANT SELECT (\"IP\") ON staff.\"_Driver\" TO PUBLIC"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"the lock's table given to PUBLIC", Statements({"GRANT ALL ON staff.\"_KeysState_Lock\" TO PUBLIC"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    // Its constraint keeps the name: a new trigger of that name could not be made beside it.
    {"a trigger renamed", Statements({"ALTER TRIGGER addcard ON staff.card RENAME TO acs_addcard"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"the terminal list's trigger renamed", Statements({"ALTER TRIGGER deldrv ON staff.\"_Driver\" RENAME TO acs_deldrv"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
};

class PgStaleTriggers : public ::testing::TestWithParam<TStaleForm> {};

// A stale form is asked to configure, the configuration makes the current
// one, which then queues the change once; the queue is kept throughout, and
// nobody but their owner holds a right on our objects.
TEST_P(PgStaleTriggers, AskForConfigurationAndAreRenewed) {
    const TStaleForm& form = GetParam();
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    const QString current = TriggerDefs(db);
    const TPgRole role(db, "zv_other_");
    form.make(db, role.name());
    db.Exec("INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\") VALUES (999, :t, 1)", {kT1});

    EXPECT_TRUE(acs.Reconfigures()) << form.what << ": "
                                    << (acs.events.empty() ? std::string() : acs.events.back().text.toStdString());
    EXPECT_EQ(TriggerDefs(db), current);
    EXPECT_EQ(OthersRights(db), 0);
    EXPECT_EQ(QueueKeys(db), QStringList{"999:1"});
    db.Exec(form.change);
    EXPECT_EQ(QueueKeys(db), QStringList{"999:1"} + form.queued) << form.what;
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, PgStaleTriggers, ::testing::ValuesIn(kStaleForms));

// A trigger of ours renamed by someone goes with the clear as well: none is
// left to write the tables the clear drops, and the ACS writes on.
TEST(PgRenamedTrigger, GoesWithTheClear) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Exec("ALTER TRIGGER addcard ON staff.card RENAME TO acs_addcard");
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_EQ(TriggerDefs(db), "");
    EXPECT_NO_THROW(db.Exec("UPDATE staff.card SET blocked=1 WHERE cardid=11"));
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// How the catalogue reports a trigger and how the family reads its own
// statement meet: names as the server folds them, events in one order.
TEST(PgTriggerForm, ReadsAStatementAsTheCatalogueReportsIt) {
    EXPECT_EQ(PgTriggerForm("CREATE CONSTRAINT TRIGGER AddCard\nAFTER INSERT OR UPDATE OR DELETE ON staff.\"card\"\n"
                            "DEFERRABLE INITIALLY DEFERRED\nFOR EACH ROW EXECUTE FUNCTION staff.AddCard()"),
              "CONSTRAINT AFTER DELETE OR INSERT OR UPDATE\nstaff.card\nDEFERRABLE INITIALLY DEFERRED FOR EACH ROW\n"
              "staff.addcard");
    EXPECT_EQ(PgTriggerForm("create trigger \"X\" before update of \"Photo\", name on Person "
                            "execute procedure f(1);"),
              "BEFORE UPDATE OF Photo, name\nperson\nFOR EACH STATEMENT ARGUMENTS\nf");
    EXPECT_EQ(PgTriggerForm("DROP TRIGGER AddCard ON staff.card"), "");
}

// ---- a renewal yields to the ACS's transactions ----

// An ACS transaction: `before`, a pause inside it, `after`, then its commit;
// BDConfig starts `renewAfterMs` into it.
struct TAcsTransaction {
    const char* what;
    QStringList before;
    double pauseS;
    QStringList after;
    int renewAfterMs;
    const char* committed;  // returns 1 once the transaction's work is in
};

const TAcsTransaction kAcsTransactions[] = {
    {"a pass changed, then the cards read",
     {"UPDATE staff.pass SET returndate=now() WHERE passid=101"},
     2,
     {"SELECT count(*) FROM staff.card"},
     500,
     "SELECT count(*) FROM staff.pass WHERE passid=101 AND returndate IS NOT NULL"},
    {"a person changed, then a card",
     {"UPDATE staff.person SET name='Иванова' WHERE personid=1"},
     1,
     {"UPDATE staff.card SET blocked=1 WHERE cardid=12"},
     300,
     "SELECT count(*) FROM staff.card WHERE cardid=12 AND blocked=1"},
};

struct TYieldCase {
    TAcsTransaction acs;
    bool stale;  // every change trigger needs making again, not only its function
};

void PrintTo(const TYieldCase& c, std::ostream* os) {
    *os << c.acs.what << (c.stale ? ", every trigger stale" : ", triggers current");
}

class PgRenewalYields : public ::testing::TestWithParam<TYieldCase> {};

// The ACS's transaction commits whatever the renewal meets; the renewal
// either makes the current triggers or fails saying so and leaves the old ones.
TEST_P(PgRenewalYields, TheAcsTransactionCommitsAndTheRenewalEndsCleanly) {
    const TYieldCase& c = GetParam();
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    if (c.stale) {
        for (const char* t : {"AddCard ON staff.card", "UpdPhoto ON staff.person", "UpdPass ON staff.pass"}) {
            const QString name = QString(t).section(' ', 0, 0);
            const QString table = QString(t).section(' ', 2);
            db.Exec(QString("DROP TRIGGER %1").arg(t));
            db.Exec(QString("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE ON %2 FOR EACH ROW "
                            "EXECUTE FUNCTION staff.%1()")
                        .arg(name, table));
        }
    }
    const QString before = TriggerDefs(db);

    const auto acsSession = db.Open();
    std::string failed;
    std::thread acsWriter([&] {
        try {
            acsSession->begin();
            for (const QString& s : c.acs.before)
                acsSession->exec(s);
            acsSession->exec(QString("SELECT pg_sleep(%1)").arg(c.acs.pauseS));
            for (const QString& s : c.acs.after)
                acsSession->exec(s);
            acsSession->commit();
        } catch (const SqlError& e) {
            failed = e.text().toStdString();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(c.acs.renewAfterMs));
    const bool renewed = acs.obj.BDConfig();
    acsWriter.join();

    EXPECT_EQ(failed, "") << c.acs.what;
    EXPECT_EQ(SqlToText(db.Exec(c.acs.committed).rows.at(0).at(0)), "1") << c.acs.what;
    bool need = true;
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    if (renewed) {
        EXPECT_FALSE(need);
        EXPECT_TRUE(acs.events.empty());
    } else {
        ASSERT_EQ(acs.events.size(), 1u);
        EXPECT_TRUE(acs.events[0].text.contains("Прежние триггеры оставлены")) << acs.events[0].text.toStdString();
        EXPECT_EQ(TriggerDefs(db), before);
    }
}

std::vector<TYieldCase> YieldCases() {
    std::vector<TYieldCase> cases;
    for (const TAcsTransaction& t : kAcsTransactions) {
        cases.push_back({t, false});
        cases.push_back({t, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Transactions, PgRenewalYields, ::testing::ValuesIn(YieldCases()));

// A renewal that never gets its locks gives up within a few seconds, says so,
// and leaves the old triggers; the ACS's transaction holding the table is
// untouched and commits.
TEST(PgRenewal, GivesUpWhileTheAcsHoldsATableAndKeepsTheOldTriggers) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Exec("DROP TRIGGER AddCard ON staff.card");
    db.Exec("CREATE TRIGGER AddCard AFTER UPDATE ON staff.card FOR EACH ROW EXECUTE FUNCTION staff.AddCard()");
    const QString before = TriggerDefs(db);

    const auto acsSession = db.Open();
    acsSession->begin();
    acsSession->exec("UPDATE staff.card SET blocked=1 WHERE cardid=12");
    EXPECT_FALSE(acs.obj.BDConfig());
    ASSERT_EQ(acs.events.size(), 1u);
    EXPECT_TRUE(acs.events[0].text.contains("Прежние триггеры оставлены")) << acs.events[0].text.toStdString();
    EXPECT_TRUE(acs.events[0].text.contains("будет повторено позже")) << acs.events[0].text.toStdString();
    acsSession->commit();
    EXPECT_EQ(TriggerDefs(db), before);
    acs.events.clear();
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_TRUE(acs.events.empty());
}

// ---- each step with an ACS transaction held across it ----

// The one-time upgrade from a queue without Seq, a renewal of a stale trigger
// and the clear, each while an ACS transaction holds a watched table: the
// other ACS session's writes wait at most the step's short lock wait. The
// upgrade needs only the queue, which an ACS transaction writes at its commit,
// so it may complete at once; the others give way after their tries, leaving
// everything as it was, and the next run completes.
TEST(PgYielding, EachStepLetsTheAcsWriteAndCompletesOnceTheTablesAreFree) {
    const auto exists = [](TBast2Fixture& db, const QString& lookup) { return !db.Exec(lookup).rows.empty(); };
    const QString seqColumn = "SELECT 1 FROM information_schema.columns WHERE table_schema = 'staff' "
                              "AND table_name = '_KeysState' AND column_name = 'Seq'";
    const QString queueTable = "SELECT 1 FROM information_schema.tables WHERE table_schema = 'staff' "
                               "AND table_name = '_KeysState'";
    const struct {
        const char* step;
        QStringList prepare;
        bool clear;
        std::function<bool(TBast2Fixture&, TAcsHarness&)> done;
        const char* gaveWay;  // null: the held transaction does not hold what the step needs
    } steps[] = {
        {"upgrade", {"ALTER TABLE staff.\"_KeysState\" DROP COLUMN \"Seq\""}, false,
         [&](TBast2Fixture& db, TAcsHarness&) { return exists(db, seqColumn); }, nullptr},
        {"renewal",
         {"DROP TRIGGER AddCard ON staff.card",
          "CREATE CONSTRAINT TRIGGER AddCard AFTER UPDATE ON staff.card DEFERRABLE INITIALLY DEFERRED "
          "FOR EACH ROW EXECUTE FUNCTION staff.AddCard()"},
         false,
         [](TBast2Fixture&, TAcsHarness& acs) {
             bool need = true;
             return acs.Connect(nullptr, &need) && !need;
         },
         "Прежние триггеры оставлены"},
        {"clear", {}, true, [&](TBast2Fixture& db, TAcsHarness&) { return !exists(db, queueTable); },
         "Из БД СКУД удалено не всё, остались: триггеры"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        ZV_ACS_DB(db, TBast2Fixture, true);
        TAcsHarness acs(db.DriverType(), db);
        ASSERT_TRUE(acs.Install({kT1}));
        for (const QString& s : step.prepare)
            db.Exec(s);
        const auto run = [&] { return step.clear ? acs.obj.BDClear() : acs.obj.BDConfig(); };
        const auto held = db.Open();
        const auto other = db.Open();
        const THeldStepRun r = RunWhileAnAcsTransactionIsHeld(
            *held, [](SqlSession& s) { s.exec("UPDATE staff.card SET blocked=1 WHERE cardid=12"); }, *other,
            [](SqlSession& s, int n) {
                s.exec("UPDATE staff.card SET fullcardcode=:c WHERE cardid=13", {QString::number(1300 + n % 2)});
            },
            run);
        ExpectTheAcsYieldedTo(r, step.step);
        // What gave way says so, for the caller to try it again later.
        EXPECT_EQ(acs.obj.GaveWay(), !r.firstResult);
        if (step.gaveWay != nullptr) {
            EXPECT_FALSE(r.firstResult);
            ASSERT_FALSE(acs.events.empty());
            EXPECT_TRUE(acs.events.back().text.contains(step.gaveWay)) << acs.events.back().text.toStdString();
        }
        if (!r.firstResult) {
            EXPECT_FALSE(step.done(db, acs)) << "what gave way left everything as it was";
            acs.events.clear();
            EXPECT_TRUE(run()) << (acs.events.empty() ? std::string() : acs.events.back().text.toStdString());
            EXPECT_FALSE(acs.obj.GaveWay());
        }
        EXPECT_TRUE(step.done(db, acs));
    }
}

// ---- the indexes the lookups need ----

// Each missing index is named once per configuration, which neither fails
// nor makes it; with both indexes nothing is said.
TEST(PgIndexes, BDConfigNamesEachMissingLookupIndexAndMakesNone) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    db.Exec("DROP INDEX staff.pass_personid");
    db.Exec("DROP INDEX staff.pass_cardid");
    db.Exec("CREATE INDEX pass_both ON staff.pass (returndate, cardid)");  // cardid second: no use
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_EQ(acs.events.size(), 2u);
    QStringList named;
    for (const TErrorEvent& e : acs.events) {
        EXPECT_EQ(e.code, "Warning");
        EXPECT_EQ(e.ip, "Ошибка конфигурирования БД");
        EXPECT_TRUE(e.text.contains("staff.pass")) << e.text.toStdString();
        named << (e.text.contains("полю personid") ? "personid" : e.text.contains("полю cardid") ? "cardid" : "?");
    }
    named.sort();
    EXPECT_EQ(named, QStringList({"cardid", "personid"}));
    EXPECT_EQ(SqlToText(db.Exec("SELECT count(*) FROM pg_indexes WHERE schemaname='staff' AND tablename='pass'")
                            .rows.at(0)
                            .at(0)),
              "2");  // its key and pass_both

    acs.events.clear();
    db.Exec("CREATE INDEX pass_personid ON staff.pass (personid)");
    ASSERT_TRUE(acs.obj.BDConfig());
    ASSERT_EQ(acs.events.size(), 1u);
    EXPECT_TRUE(acs.events[0].text.contains("полю cardid")) << acs.events[0].text.toStdString();
}

}  // namespace
