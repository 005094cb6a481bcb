// The Firebird kinds' triggers against a real server, on the PERCo schema:
// CheckBd tells a stale trigger from the current one in every part the engine
// keeps, a renewal never makes an ACS transaction fail and yields to another
// metadata change, and the user learns that connected ACS programs keep the
// earlier triggers until they reconnect.
#include "HeldAcsTransaction.h"
#include "PercoDrv.h"
#include "PercoHarness.h"

#include "ZvFaceIntegrationDriver.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <functional>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";

std::unique_ptr<SqlSession> OpenAcsSession(TPercoFixture& db) {
    return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db.DriverType(), db.Server(), db.Database(),
                                                           db.UserName(), db.Password()));
}

// The trigger UpdEmp as installed, with its head replaced: the statement an
// earlier installation (or a hand) could have left.
QString UpdEmpWithHead(TPercoFixture& db, const QString& head) {
    const SqlResult r =
        db.Sql().exec("select RDB$TRIGGER_SOURCE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'UpdEmp'");
    EXPECT_EQ(r.rows.size(), 1u);
    return "CREATE OR ALTER TRIGGER \"UpdEmp\" " + head + " ON \"STAFF\"\n" + SqlToText(r.rows.at(0).at(0));
}

bool NeedConf(TPercoAcs& acs) {
    bool need = false;
    EXPECT_TRUE(acs.Connect(nullptr, &need));
    return need;
}

void Rename(SqlSession& s, const QString& name) {
    s.exec("UPDATE STAFF SET SHORT_FIO = :n WHERE ID_STAFF = :id", {name, TPercoFixture::kIvanov});
}

TEST(FirebirdCheckBd, AStaleTriggerAsksForConfigurationWhateverPartDiffers) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const QString current = "ACTIVE AFTER INSERT OR UPDATE OR DELETE";
    const struct {
        const char* what;
        QString statement;
        bool stale;
    } cases[] = {
        {"as installed, other line breaks", UpdEmpWithHead(db, current).replace("\n", "\n  \n"), false},
        {"on updates only", UpdEmpWithHead(db, "ACTIVE AFTER UPDATE"), true},
        {"events in another order", UpdEmpWithHead(db, "ACTIVE AFTER UPDATE OR INSERT OR DELETE"), true},
        {"before the change", UpdEmpWithHead(db, "ACTIVE BEFORE INSERT OR UPDATE OR DELETE"), true},
        {"inactive", UpdEmpWithHead(db, "INACTIVE AFTER INSERT OR UPDATE OR DELETE"), true},
        {"in another position", UpdEmpWithHead(db, current + " POSITION 5"), true},
        // The body of the earlier single-statement form, which the current
        // one contains as a whole.
        {"an earlier body", "CREATE OR ALTER TRIGGER \"UpdEmp\" " + current + " ON \"STAFF\" AS\nBEGIN\n" +
                                "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                                "SELECT new.ID_STAFF, IP, 1 FROM \"_Driver\";\nEND",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.Exec(c.statement);
        EXPECT_EQ(NeedConf(acs), c.stale);
        ASSERT_TRUE(acs.obj.BDConfig());
        EXPECT_FALSE(NeedConf(acs)) << "renewed";
    }
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// An ACS transaction open across the renewal commits, and so does the
// renewal; from then on the new triggers queue its changes.
TEST(FirebirdRenewal, AnAcsTransactionOpenAcrossItCommits) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Exec(UpdEmpWithHead(db, "ACTIVE AFTER UPDATE"));
    ASSERT_TRUE(NeedConf(acs));

    auto other = OpenAcsSession(db);
    other->begin();
    Rename(*other, "Before");
    ASSERT_TRUE(acs.obj.BDConfig());
    Rename(*other, "During");
    EXPECT_NO_THROW(other->commit());
    EXPECT_FALSE(NeedConf(acs));

    const std::size_t queued = db.Queue(kT1).size();
    Rename(*other, "After");
    EXPECT_EQ(db.Queue(kT1).size(), queued + 2) << "the new triggers queue a removal and a creation";
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// The queue as an earlier version made it: no order column, nothing that numbers it.
void MakeEarlierQueue(TPercoFixture& db) {
    for (const char* s : {"DROP INDEX \"_KeysState_Seq\"", "DROP TRIGGER \"_KeysState_SeqSet\"",
                          "ALTER TABLE \"_KeysState\" DROP \"Seq\"", "DROP SEQUENCE \"_KeysState_SeqGen\""})
        db.Exec(s);
}

// The one-time upgrade from a queue without Seq, a renewal of a stale trigger
// and the clear, each while an ACS transaction that wrote a watched table (and
// through the trigger the queue) stays open: the other ACS session's writes
// wait at most the step's lock wait of a second. Firebird applies a schema
// change at its commit, versioning the tables, so a step may complete at once
// or give way (an object in use) leaving everything as it was; the next run
// completes.
TEST(FirebirdYielding, EachStepLetsTheAcsWriteAndCompletesOnceTheTablesAreFree) {
    const auto exists = [](TPercoFixture& db, const QString& lookup) { return !db.Sql().exec(lookup).rows.empty(); };
    const QString queueTable = "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = '_KeysState'";
    const struct {
        const char* step;
        std::function<void(TPercoFixture&)> prepare;
        bool clear;
    } steps[] = {
        {"upgrade", MakeEarlierQueue, false},
        {"renewal", [](TPercoFixture& db) { db.Exec(UpdEmpWithHead(db, "ACTIVE AFTER UPDATE")); }, false},
        {"clear", [](TPercoFixture&) {}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
        TPercoAcs acs(db);
        ASSERT_TRUE(acs.Install({kT1}));
        step.prepare(db);
        if (!step.clear)
            ASSERT_TRUE(NeedConf(acs));
        const auto done = [&] { return step.clear ? !exists(db, queueTable) : !NeedConf(acs); };
        const auto run = [&] { return step.clear ? acs.obj.BDClear() : acs.obj.BDConfig(); };
        auto held = OpenAcsSession(db);
        auto other = OpenAcsSession(db);
        const THeldStepRun r = RunWhileAnAcsTransactionIsHeld(
            *held, [](SqlSession& s) { Rename(s, "Held"); }, *other,
            [](SqlSession& s, int n) {
                s.exec("UPDATE STAFF SET SHORT_FIO = :n WHERE ID_STAFF = :id",
                       {"n" + QString::number(n), TPercoFixture::kPetrova});
            },
            run);
        ExpectTheAcsYieldedTo(r, step.step);
        EXPECT_EQ(acs.obj.GaveWay(), !r.firstResult) << "what gave way says so, to be tried again later";
        if (!r.firstResult) {
            EXPECT_FALSE(done()) << "what gave way left everything as it was";
            // A connection keeps the triggers it compiled, and with them the
            // tables they write, in use until it reconnects.
            held.reset();
            other.reset();
            acs.events.clear();
            EXPECT_TRUE(run()) << (acs.events.empty() ? std::string() : acs.events.back().text.toStdString());
        }
        EXPECT_TRUE(done());
    }
}

// The queue's index is built while the ACS's writes to the queue wait; it
// asks for the table without queueing ahead of them, so with the ACS writing
// in short transactions the whole upgrade completes in a gap between them
// and no write waits behind the request.
TEST(FirebirdYielding, TheUpgradeCompletesBetweenTheAcsWrites) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    MakeEarlierQueue(db);
    db.FillQueue(QStringList{kT1}, {TPercoFixture::kIvanov, TPercoFixture::kPetrova}, 50000);
    ASSERT_TRUE(NeedConf(acs));
    auto idle = OpenAcsSession(db);
    auto writer = OpenAcsSession(db);
    const THeldStepRun r = RunWhileAnAcsTransactionIsHeld(
        *idle, [](SqlSession&) {}, *writer, [](SqlSession& s, int n) { Rename(s, "W" + QString::number(n)); },
        [&] { return acs.obj.BDConfig(); });
    ExpectTheAcsYieldedTo(r, "upgrade between ACS writes");
    EXPECT_TRUE(r.firstResult) << (acs.events.empty() ? std::string() : acs.events.back().text.toStdString());
    EXPECT_FALSE(NeedConf(acs));
}

// Another transaction changing the same trigger: the renewal gives way, tries
// again a few times, then fails saying the old triggers stay; the ACS's own
// transaction open meanwhile commits.
TEST(FirebirdRenewal, YieldsToAnotherMetadataChangeAndLeavesTheTriggers) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const QString stale = UpdEmpWithHead(db, "ACTIVE AFTER UPDATE");
    db.Exec(stale);
    ASSERT_TRUE(NeedConf(acs));

    auto tool = OpenAcsSession(db);
    auto writer = OpenAcsSession(db);
    writer->begin();
    Rename(*writer, "Meanwhile");
    tool->begin();
    tool->exec(UpdEmpWithHead(db, "ACTIVE AFTER INSERT OR UPDATE"));

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(acs.obj.BDConfig());
    EXPECT_LT(t.elapsed(), 60000) << "the waits are bounded";
    ASSERT_TRUE(OneEvent(acs.events, "Ошибка конфигурирования БД"));
    EXPECT_TRUE(acs.events[0].text.contains("Прежние триггеры оставлены")) << acs.events[0].text.toStdString();
    EXPECT_NO_THROW(writer->commit());
    tool->rollback();

    acs.events.clear();
    EXPECT_TRUE(NeedConf(acs)) << "the stale trigger is still there, to renew next time";
    EXPECT_EQ(UpdEmpWithHead(db, "ACTIVE AFTER UPDATE"), stale);
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_FALSE(NeedConf(acs));
}

// After each installation the log hears that connected ACS programs keep the
// earlier triggers until they reconnect, with how many other connections the
// database has; the administrator sees them all.
TEST(FirebirdRenewal, TellsHowManyConnectedProgramsKeepTheEarlierTriggers) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Connect());
    const auto others = [&]() -> qint64 {
        acs.events.notices.clear();
        EXPECT_TRUE(acs.obj.BDConfig());
        EXPECT_EQ(acs.obj.ConfigNotice(), acs.events.notices.empty() ? QString() : acs.events.notices[0].text);
        if (acs.events.notices.size() != 1) {
            ADD_FAILURE() << acs.events.notices.size() << " notices";
            return -1;
        }
        const TErrorEvent& n = acs.events.notices[0];
        EXPECT_EQ(n.ip, "Конфигурирование БД");
        EXPECT_TRUE(n.text.contains("перезапустите сервер или службы СКУД")) << n.text.toStdString();
        static const QRegularExpression count(QStringLiteral(R"(подключено других программ: (\d+))"));
        const auto m = count.match(n.text);
        EXPECT_TRUE(m.hasMatch()) << n.text.toStdString();
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    };
    const qint64 before = others();
    {
        auto a = OpenAcsSession(db);
        auto b = OpenAcsSession(db);
        EXPECT_EQ(others(), before + 2);
    }
    EXPECT_EQ(others(), before);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// A user of the server for one test, dropped with it.
class TServerUser {
public:
    TServerUser(TPercoFixture& db, const char* prefix)
        : db_(db),
          name_(QString("%1_%2_%3")
                    .arg(prefix)
                    .arg(QCoreApplication::applicationPid())
                    .arg(QRandomGenerator::global()->bounded(1000000))) {
        db_.Exec("CREATE OR ALTER USER " + name_ + " PASSWORD 'np1' USING PLUGIN Srp");
    }
    ~TServerUser() {
        try {
            db_.Exec("DROP USER " + name_ + " USING PLUGIN Srp");
        } catch (const SqlError&) {
            // a user that stays is harmless: it has no rights
        }
    }
    const QString& name() const { return name_; }
    std::unique_ptr<SqlSession> Open() const {
        return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db_.DriverType(), db_.Server(), db_.Database(), name_,
                                                               "np1"));
    }

private:
    TPercoFixture& db_;
    QString name_;
};

const char* const kQueue = "\"_KeysState\"";

// How many rights PUBLIC holds on the service tables and the generator.
qint64 PublicRights(TPercoFixture& db) {
    const SqlResult r = db.Sql().exec(
        "select count(*) from RDB$USER_PRIVILEGES where RDB$USER = 'PUBLIC'\n"
        "and RDB$RELATION_NAME in ('_KeysState', '_Driver', '_KeysState_SeqGen')");
    return SqlToInt64(r.rows.at(0).at(0));
}

// The ACS's own user, with rights on its own tables only, writes persons,
// cards and portraits as before, and every change is queued; a user with no
// right on our tables reaches none of them.
void ExpectTheTriggersCarryTheirRights(TPercoFixture& db, int round = 1) {
    const TServerUser acsUser(db, "ZV_ACSUSER");
    for (const char* table : {"STAFF", "STAFF_CARDS", "STAFF_FACE_PORTRETS"})
        db.Exec(QString("GRANT ALL ON %1 TO USER %2").arg(table, acsUser.name()));
    auto s = acsUser.Open();
    const struct {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"a person", [&] { Rename(*s, QString("Renamed %1").arg(round)); }},
        {"a card",
         [&] {
             s->exec("INSERT INTO STAFF_CARDS (STAFF_ID, NPP_NUMBER, IDENTIFIER) VALUES (:id, 1, :card)",
                     {TPercoFixture::kIvanov, QString::number(7770 + round)});
         }},
        {"a portrait",
         [&] {
             s->exec("UPDATE STAFF_FACE_PORTRETS SET PORTRET=:p WHERE STAFF_ID=:id",
                     {TPercoFixture::Portrait(10 + round), TPercoFixture::kIvanov});
         }},
    };
    for (const auto& w : writes) {
        const std::size_t queued = db.Queue(kT1).size();
        EXPECT_NO_THROW(w.write()) << w.what;
        EXPECT_EQ(db.Queue(kT1).size(), queued + 2) << w.what;
    }

    const TServerUser stranger(db, "ZV_STRANGER");
    for (const char* table : {"STAFF", "STAFF_CARDS", "STAFF_FACE_PORTRETS"})
        db.Exec(QString("GRANT ALL ON %1 TO USER %2").arg(table, stranger.name()));
    auto x = stranger.Open();
    const auto before = db.Queue();
    const struct {
        const char* what;
        QString statement;
        const char* named;
    } refused[] = {
        {"reading the terminal list", "SELECT \"IP\" FROM \"_Driver\"", "SELECT на таблицу «_Driver»"},
        {"queuing a row", QString("INSERT INTO %1 (\"AcsKey\", \"Driver\", \"State\", \"Seq\") VALUES (1001, '%2', 0, -5)").arg(kQueue, kT1),
         "INSERT на таблицу «_KeysState»"},
        {"changing a row", QString("UPDATE %1 SET \"State\" = 0").arg(kQueue), "UPDATE на таблицу «_KeysState»"},
        {"moving the generator", "SELECT GEN_ID(\"_KeysState_SeqGen\", 1000000) FROM RDB$DATABASE",
         "USAGE на генератор «_KeysState_SeqGen»"},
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

TEST(FirebirdPrivileges, TheTriggersCarryTheRightsThemselvesAndTheAcsUsersGetNone) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    EXPECT_EQ(PublicRights(db), 0);
    EXPECT_FALSE(NeedConf(acs));
    ExpectTheTriggersCarryTheirRights(db);
}

// An earlier version granted PUBLIC the queue, the terminal list and the
// generator: the check asks for configuration, which takes them back and
// gives them to the triggers.
TEST(FirebirdPrivileges, AnEarlierInstallationsGrantsToPublicAreTakenBack) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const char* trigger : {"UpdEmp", "UpdCards", "UpdPhoto"}) {
        db.Exec(QString("REVOKE INSERT ON \"_KeysState\" FROM TRIGGER \"%1\"").arg(trigger));
        db.Exec(QString("REVOKE SELECT ON \"_Driver\" FROM TRIGGER \"%1\"").arg(trigger));
    }
    db.Exec("REVOKE USAGE ON SEQUENCE \"_KeysState_SeqGen\" FROM TRIGGER \"_KeysState_SeqSet\"");
    db.Exec("GRANT INSERT ON \"_KeysState\" TO PUBLIC");
    db.Exec("GRANT SELECT ON \"_Driver\" TO PUBLIC");
    db.Exec("GRANT USAGE ON SEQUENCE \"_KeysState_SeqGen\" TO PUBLIC");
    EXPECT_TRUE(NeedConf(acs));
    ASSERT_TRUE(acs.obj.BDConfig()) << (acs.events.empty() ? std::string() : acs.events.front().text.toStdString());
    EXPECT_EQ(PublicRights(db), 0);
    EXPECT_FALSE(NeedConf(acs));
    ExpectTheTriggersCarryTheirRights(db);
    // A right revoked by hand is back at the next configuration, and only then.
    db.Exec("REVOKE INSERT ON \"_KeysState\" FROM TRIGGER \"UpdEmp\"");
    EXPECT_TRUE(NeedConf(acs));
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_FALSE(NeedConf(acs));
    // The numbering trigger, dropped, comes back with its right on the generator.
    db.Exec("DROP TRIGGER \"_KeysState_SeqSet\"");
    EXPECT_TRUE(NeedConf(acs));
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_FALSE(NeedConf(acs));
    ExpectTheTriggersCarryTheirRights(db, 2);
}

// Any right given to PUBLIC on our tables (not only what an earlier version
// gave) lets every user of the database reach them: the check asks for
// configuration, which revokes it, and asks no more. A user with no right of
// its own could delete a terminal's pending changes before, and no longer.
TEST(FirebirdPrivileges, AnyRightOfPublicOnTheServiceTablesIsRevoked) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    Rename(db.Sql(), "queued");
    ASSERT_EQ(db.Queue(kT1).size(), 2u);
    const TServerUser stranger(db, "ZV_PUBLIC");
    const QString wipe = QString("DELETE FROM %1").arg(kQueue);
    const QString grants[] = {
        QString("GRANT DELETE ON %1 TO PUBLIC").arg(kQueue),
        QString("GRANT UPDATE (\"State\") ON %1 TO PUBLIC").arg(kQueue),
        "GRANT UPDATE, REFERENCES ON \"_Driver\" TO PUBLIC",
    };
    for (const QString& grant : grants) {
        SCOPED_TRACE(grant.toStdString());
        db.Exec(grant);
        ASSERT_GT(PublicRights(db), 0);
        EXPECT_TRUE(NeedConf(acs));
        ASSERT_TRUE(acs.obj.BDConfig()) << (acs.events.empty() ? std::string() : acs.events.front().text.toStdString());
        EXPECT_EQ(PublicRights(db), 0);
        EXPECT_FALSE(NeedConf(acs));
    }
    db.Exec(QString("GRANT DELETE ON %1 TO PUBLIC").arg(kQueue));
    stranger.Open()->exec(wipe);
    EXPECT_TRUE(db.Queue(kT1).empty()) << "PUBLIC's DELETE reached the queue";
    Rename(db.Sql(), "queued again");
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_THROW(stranger.Open()->exec(wipe), SqlError);
    EXPECT_EQ(db.Queue(kT1).size(), 2u);
}

// Firebird cannot rename a trigger: one of ours made again under another
// name by hand holds none of the rights ours are given, so every write of a
// user of the ACS that it fires on fails. The check asks for configuration,
// which drops the copy and makes ours again; the clear drops such a copy with
// ours. A trigger that does not write the queue is the ACS's own and stays.
TEST(FirebirdRenamedTrigger, IsDroppedByTheConfigurationAndByTheClear) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const TServerUser acsUser(db, "ZV_ACSUSER");
    db.Exec("GRANT ALL ON STAFF TO USER " + acsUser.name());
    db.Exec("CREATE TRIGGER ACS_OWN FOR STAFF ACTIVE AFTER UPDATE AS BEGIN END");
    const auto renameUpdEmp = [&] {
        db.Exec(UpdEmpWithHead(db, "ACTIVE AFTER INSERT OR UPDATE OR DELETE").replace("\"UpdEmp\"", "\"UpdEmp old\""));
        db.Exec("DROP TRIGGER \"UpdEmp\"");
    };
    const auto triggers = [&] {
        QStringList names;
        for (const auto& row : db.Sql().exec("select trim(RDB$TRIGGER_NAME) from RDB$TRIGGERS where RDB$RELATION_NAME = "
                                       "'STAFF' order by 1")
                                   .rows)
            names << SqlToText(row.at(0));
        return names;
    };
    renameUpdEmp();
    EXPECT_THROW(Rename(*acsUser.Open(), "refused"), SqlError) << "the copy holds no right on the queue";
    EXPECT_TRUE(NeedConf(acs));
    ASSERT_TRUE(acs.obj.BDConfig()) << (acs.events.empty() ? std::string() : acs.events.front().text.toStdString());
    EXPECT_FALSE(NeedConf(acs));
    EXPECT_EQ(triggers(), QStringList({"ACS_OWN", "UpdEmp"}));
    const std::size_t queued = db.Queue(kT1).size();
    EXPECT_NO_THROW(Rename(*acsUser.Open(), "written"));
    EXPECT_EQ(db.Queue(kT1).size(), queued + 2) << "renewed once, not twice";

    renameUpdEmp();
    // The triggers only: the fixture's own session has read the queue.
    const auto session = OpenAcsSession(db);
    TZvPercoDrv drv(*session);
    EXPECT_TRUE(drv.BDClear(true));
    EXPECT_EQ(triggers(), QStringList({"ACS_OWN"}));
    EXPECT_NO_THROW(Rename(*acsUser.Open(), "after the clear"));
}

// A user with too few rights learns in Russian which one is missing: first
// the right to make the service tables, then the right to put triggers on the
// ACS's tables.
TEST(FirebirdPrivileges, ARefusalNamesTheMissingRight) {
    ZV_PERCO_DB(db, TPercoSchema::StaffPortrait, true);
    const TServerUser installer(db, "ZV_NOPRIV");
    const QString user = installer.name();
    // The ACS's user reads its own tables.
    for (const char* table : {"STAFF", "STAFF_CARDS"})
        db.Exec(QString("GRANT SELECT ON %1 TO USER %2").arg(table, user));
    TAcsHarness acs(db.DriverType(), TAcsLogin{db.Server(), db.Database(), {}, user, "np1"});
    ASSERT_TRUE(acs.Connect());
    const auto refusal = [&]() -> QString {
        acs.events.clear();
        EXPECT_FALSE(acs.obj.BDConfig());
        return acs.events.empty() ? QString() : acs.events[0].text;
    };
    EXPECT_TRUE(refusal().startsWith("У пользователя БД нет права CREATE TABLE."));
    // A table made anew is dropped first; the event categories are the ACS's rows.
    for (const char* right : {"CREATE TABLE", "DROP ANY TABLE", "CREATE SEQUENCE"})
        db.Exec(QString("GRANT %1 TO USER %2").arg(right, user));
    for (const char* table : {"REF_CATEGORY_EV", "REF_SUB_CATEGORY_EV"})
        db.Exec(QString("GRANT SELECT, INSERT, DELETE ON %1 TO USER %2").arg(table, user));
    ASSERT_TRUE(acs.Connect()) << "an attachment keeps the rights it began with";
    const QString trigger = refusal();
    EXPECT_TRUE(trigger.startsWith("У пользователя БД нет права ALTER на таблицу «STAFF")) << trigger.toStdString();
}

// The event categories are written by the configuration's user: a refusal
// is reported, naming the right and the table, and the check keeps asking.
TEST(FirebirdPrivileges, ARefusalToWriteTheEventCategoriesIsReported) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    {
        TPercoAcs owner(db);
        ASSERT_TRUE(owner.Install({kT1}));
    }
    db.Exec("DELETE FROM REF_SUB_CATEGORY_EV WHERE ID_REF_SUB_CATEGORY_EV=1001");
    const TServerUser user(db, "ZV_NOCAT");
    for (const char* table : {"STAFF", "STAFF_CARDS", "STAFF_FACE_PORTRETS", "REF_CATEGORY_EV", "REF_SUB_CATEGORY_EV"})
        db.Exec(QString("GRANT SELECT ON %1 TO USER %2").arg(table, user.name()));
    for (const char* table : {"\"_KeysState\"", "\"_Driver\""})
        db.Exec(QString("GRANT ALL ON %1 TO USER %2").arg(table, user.name()));
    db.Exec("GRANT USAGE ON SEQUENCE \"_KeysState_SeqGen\" TO USER " + user.name());
    TAcsHarness acs(db.DriverType(), TAcsLogin{db.Server(), db.Database(), {}, user.name(), "np1"});
    bool need = false;
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_TRUE(need);
    EXPECT_FALSE(acs.obj.BDConfig());
    ASSERT_FALSE(acs.events.empty());
    EXPECT_TRUE(acs.events.back().text.startsWith("У пользователя БД нет права INSERT на таблицу «REF_SUB_CATEGORY_EV»"))
        << acs.events.back().text.toStdString();
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_TRUE(need);
}

}  // namespace
