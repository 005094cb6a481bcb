// The PostgreSQL trigger family on the test server, through the Bastion-2
// kind: CheckBd takes only the very triggers it makes for current, a renewal
// yields to the ACS's own transactions, BDConfig names the indexes the
// triggers' lookups lack, and a refused privilege is named.
#include "AcsHarness.h"
#include "Bast2Fixture.h"
#include "HeldAcsTransaction.h"
#include "PgTriggers.h"
#include "ZvFaceIntegrationDriver.h"

#include <QUuid>

#include <chrono>
#include <functional>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";

QStringList QueueKeys(TBast2Fixture& db) {
    QStringList keys;
    for (const TQueueRow& r : db.Queue())
        keys << QString::number(r.acsKey) + ':' + QString::number(r.state);
    return keys;
}

// The triggers as the catalogue defines them, by name.
QString TriggerDefs(TBast2Fixture& db) {
    QStringList defs;
    for (const auto& row : db.Exec("SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger\n"
                                   "WHERE NOT tgisinternal ORDER BY tgname")
                               .rows)
        defs << SqlToText(row[1]);
    return defs.join('\n');
}

// ---- CheckBd compares exactly ----

std::function<void(TBast2Fixture&)> Statements(const QStringList& statements) {
    return [=](TBast2Fixture& db) {
        for (const QString& s : statements)
            db.Exec(s);
    };
}

struct TStaleForm {
    const char* what;
    std::function<void(TBast2Fixture&)> make;  // turns the installed triggers into the stale form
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
     [](TBast2Fixture& db) {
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
     Statements({"DO $$ BEGIN CREATE ROLE zv_no_rights NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$",
                 "GRANT CREATE ON SCHEMA staff TO zv_no_rights",
                 "ALTER FUNCTION staff.AddCard() OWNER TO zv_no_rights"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
    {"a function that resolves names in the caller's search path",
     Statements({"ALTER FUNCTION staff.AddCard() RESET search_path"}),
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", kPass101},
};

class PgStaleTriggers : public ::testing::TestWithParam<TStaleForm> {};

// A stale form is asked to configure, the configuration makes the current
// one, which then queues the change; the queue is kept throughout.
TEST_P(PgStaleTriggers, AskForConfigurationAndAreRenewed) {
    const TStaleForm& form = GetParam();
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    const QString current = TriggerDefs(db);
    form.make(db);
    db.Exec("INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\") VALUES (999, :t, 1)", {kT1});

    EXPECT_TRUE(acs.Reconfigures()) << form.what;
    EXPECT_EQ(TriggerDefs(db), current);
    EXPECT_EQ(QueueKeys(db), QStringList{"999:1"});
    db.Exec(form.change);
    EXPECT_EQ(QueueKeys(db), QStringList{"999:1"} + form.queued) << form.what;
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, PgStaleTriggers, ::testing::ValuesIn(kStaleForms));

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

// ---- privileges ----

struct TRefusal {
    const char* what;
    bool installed;      // by the owner, AddCard then made stale
    QStringList grants;  // to the installation's user, %1
    const char* named;   // in the refusal
};

void PrintTo(const TRefusal& r, std::ostream* os) {
    *os << r.what;
}

const TRefusal kRefusals[] = {
    {"a trigger replaced on a table it does not own",
     true,
     {"GRANT USAGE, CREATE ON SCHEMA staff TO %1", "GRANT SELECT, UPDATE, TRIGGER ON ALL TABLES IN SCHEMA staff TO %1",
      "ALTER FUNCTION staff.addcard() OWNER TO %1", "ALTER FUNCTION staff.updphoto() OWNER TO %1",
      "ALTER FUNCTION staff.updpass() OWNER TO %1", "ALTER FUNCTION staff.deldrv() OWNER TO %1"},
     "владельца таблицы «card»"},
    {"service tables in a schema it may not create in",
     false,
     {"GRANT USAGE ON SCHEMA staff TO %1", "GRANT SELECT ON ALL TABLES IN SCHEMA staff TO %1"},
     "CREATE на схему «staff»"},
};

class PgPrivileges : public ::testing::TestWithParam<TRefusal> {};

// The refusal names, in Russian, what the installation's user lacks; what
// was installed stays as it was.
TEST_P(PgPrivileges, ARefusalNamesTheMissingPrivilege) {
    const TRefusal& c = GetParam();
    ZV_ACS_DB(db, TBast2Fixture, true);
    if (c.installed) {
        TAcsHarness owner(db.DriverType(), db);
        ASSERT_TRUE(owner.Install({kT1}));
        db.Exec("DROP TRIGGER AddCard ON staff.card");
        db.Exec("CREATE TRIGGER AddCard AFTER UPDATE ON staff.card FOR EACH ROW EXECUTE FUNCTION staff.AddCard()");
    }
    const QString before = TriggerDefs(db);

    const QString role = "zv_installer_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    db.Exec("CREATE ROLE " + role + " LOGIN PASSWORD 'zvtest'");
    struct TDropRole {
        TBast2Fixture& db;
        QString role;
        ~TDropRole() {
            try {
                db.Exec("DROP OWNED BY " + role);
                db.Exec("DROP ROLE " + role);
            } catch (const SqlError&) {
                // a role left behind holds nothing and harms no other test
            }
        }
    } dropRole{db, role};
    for (const QString& g : c.grants)
        db.Exec(g.arg(role));

    TAcsHarness installer(db.DriverType(), TAcsLogin{db.Server(), db.Database(), {}, role, "zvtest"});
    ASSERT_TRUE(installer.Connect());
    EXPECT_FALSE(installer.obj.BDConfig());
    ASSERT_EQ(installer.events.size(), 1u);
    const QString text = installer.events[0].text;
    EXPECT_TRUE(text.startsWith("У пользователя БД нет права ")) << text.toStdString();
    EXPECT_TRUE(text.contains(c.named)) << text.toStdString();
    EXPECT_EQ(TriggerDefs(db), before);
}

INSTANTIATE_TEST_SUITE_P(Refusals, PgPrivileges, ::testing::ValuesIn(kRefusals));

// ---- the ACS's users need nothing of ours ----

// A login role of the server for one test, dropped with it.
class TPgRole {
public:
    TPgRole(TBast2Fixture& db, const char* prefix)
        : db_(db), name_(QString(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12)) {
        db_.Exec("CREATE ROLE " + name_ + " LOGIN PASSWORD 'zvtest'");
    }
    ~TPgRole() {
        try {
            db_.Exec("DROP OWNED BY " + name_);
            db_.Exec("DROP ROLE " + name_);
        } catch (const SqlError&) {
            // a role left behind holds nothing and harms no other test
        }
    }
    const QString& name() const { return name_; }
    // The rights an ACS gives its own programs: its schema and tables.
    void GrantAcsTables() const {
        db_.Exec("GRANT USAGE ON SCHEMA staff TO " + name_);
        db_.Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON staff.person, staff.card, staff.pass TO " + name_);
    }
    TAcsLogin Login() const { return TAcsLogin{db_.Server(), db_.Database(), {}, name_, "zvtest"}; }
    std::unique_ptr<SqlSession> Open() const {
        return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db_.DriverType(), db_.Server(), db_.Database(), name_,
                                                               "zvtest"));
    }

private:
    TBast2Fixture& db_;
    QString name_;
};

qint64 PublicRights(TBast2Fixture& db) {
    return SqlToInt64(db.Exec("SELECT count(*) FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a\n"
                              "WHERE a.grantee = 0 AND c.relname IN ('_KeysState', '_Driver')")
                          .rows.at(0)
                          .at(0));
}

// The ACS's own role writes persons, cards and photos as before, in a
// transaction too, and every change is queued; a role without rights on
// our tables reaches none of them.
void ExpectTheFunctionsCarryTheirRights(TBast2Fixture& db) {
    const TPgRole acsRole(db, "zv_acs_");
    acsRole.GrantAcsTables();
    auto s = acsRole.Open();
    const struct {
        const char* what;
        QStringList statements;
        int queued;
    } writes[] = {
        {"a person", {"UPDATE staff.person SET name='Иванова' WHERE personid=1"}, 4},
        {"a card", {"UPDATE staff.card SET blocked=1 WHERE cardid=11"}, 2},
        {"a photo in a transaction", {"BEGIN", "UPDATE staff.person SET photo='\\x01' WHERE personid=2", "COMMIT"}, 4},
    };
    for (const auto& w : writes) {
        const qsizetype before = QueueKeys(db).size();
        for (const QString& statement : w.statements)
            EXPECT_NO_THROW(s->exec(statement)) << w.what << ": " << statement.toStdString();
        EXPECT_EQ(QueueKeys(db).size(), before + w.queued) << w.what;
    }

    const TPgRole stranger(db, "zv_stranger_");
    stranger.GrantAcsTables();
    auto x = stranger.Open();
    const QStringList before = QueueKeys(db);
    const struct {
        const char* what;
        QString statement;
        const char* named;
    } refused[] = {
        {"reading the terminal list", "SELECT \"IP\" FROM staff.\"_Driver\"", "SELECT на таблицу «_Driver»"},
        {"queuing a row",
         "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\",\"Seq\") VALUES (101, '" + kT1 + "', 0, -5)",
         "INSERT на таблицу «_KeysState»"},
        {"changing a row", "UPDATE staff.\"_KeysState\" SET \"State\" = 0", "UPDATE на таблицу «_KeysState»"},
        {"moving the generator",
         "SELECT setval(pg_get_serial_sequence('staff.\"_KeysState\"', 'Seq'), 9000000000000000000)",
         "USAGE на последовательность «_KeysState_Seq_seq»"},
    };
    for (const auto& r : refused) {
        try {
            x->exec(r.statement);
            ADD_FAILURE() << r.what << " was allowed";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().startsWith(QString("У пользователя БД нет права ") + r.named)) << e.text().toStdString();
        }
    }
    EXPECT_EQ(QueueKeys(db), before);
}

TEST(PgRights, TheFunctionsCarryTheRightsThemselvesAndTheAcsRolesGetNone) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    EXPECT_EQ(PublicRights(db), 0);
    ExpectTheFunctionsCarryTheirRights(db);
}

// An earlier version's functions ran with the caller's rights, which the
// ACS's owner was to grant: the check asks for configuration, which makes
// them run as their owner and takes back what PUBLIC was given.
TEST(PgRights, AnEarlierInstallationIsBroughtToTheFunctionsOwnRights) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const char* function : {"addcard", "updphoto", "updpass", "deldrv"})
        db.Exec(QString("ALTER FUNCTION staff.%1() SECURITY INVOKER RESET ALL").arg(function));
    db.Exec("GRANT ALL ON staff.\"_KeysState\", staff.\"_Driver\" TO PUBLIC");
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(PublicRights(db), 0);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
    ExpectTheFunctionsCarryTheirRights(db);
}

// A refusal at each step names the right in Russian: connecting, checking,
// handing out.
TEST(PgRights, ARefusalAtEveryStepNamesTheRight) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    {
        TAcsHarness owner(db.DriverType(), db);
        ASSERT_TRUE(owner.Install({kT1}));
    }
    const TPgRole role(db, "zv_user_");
    const auto refusal = [](TAcsHarness& acs) {
        return acs.events.empty() ? QString() : acs.events.back().text;
    };
    const auto expectNamed = [](const QString& text, const QString& named) {
        EXPECT_TRUE(text.startsWith("У пользователя БД нет права " + named)) << text.toStdString();
    };
    db.Exec("REVOKE CONNECT ON DATABASE " + db.Database() + " FROM PUBLIC");
    {
        TAcsHarness acs(db.DriverType(), role.Login());
        EXPECT_FALSE(acs.Connect());
        expectNamed(refusal(acs), "CONNECT на базу данных «" + db.Database() + "»");
    }
    db.Exec("GRANT CONNECT ON DATABASE " + db.Database() + " TO " + role.name());
    {
        TAcsHarness acs(db.DriverType(), role.Login());
        EXPECT_FALSE(acs.Connect());
        expectNamed(refusal(acs), "USAGE на схему «staff»");
    }
    role.GrantAcsTables();
    db.Exec("GRANT SELECT ON staff.\"_KeysState\", staff.\"_Driver\" TO " + role.name());
    db.Exec("INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\") VALUES (999, :t, 0)", {kT1});
    TAcsHarness acs(db.DriverType(), role.Login());
    ASSERT_TRUE(acs.Connect());
    QString key, fio, id;
    int state = -1;
    QByteArray photo;
    ASSERT_TRUE(acs.obj.ProcessGetRec(kT1, key, state, fio, id, photo, false));
    ASSERT_NE(state, -1);
    EXPECT_FALSE(acs.obj.ProcessDelRec(kT1, false));
    expectNamed(refusal(acs), "DELETE и SELECT на таблицу «_KeysState»");
}

}  // namespace
