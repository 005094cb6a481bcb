// The Firebird kinds' triggers against a real server, on the PERCo schema:
// CheckBd tells a stale trigger from the current one in every part the engine
// keeps, a renewal never makes an ACS transaction fail and yields to another
// metadata change, and the user learns that connected ACS programs keep the
// earlier triggers until they reconnect.
#include "HeldAcsTransaction.h"
#include "PercoHarness.h"

#include "ZvFaceIntegrationDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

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
        {"upgrade",
         [](TPercoFixture& db) {
             for (const char* s : {"DROP INDEX \"_KeysState_Seq\"", "DROP TRIGGER \"_KeysState_SeqSet\"",
                                   "ALTER TABLE \"_KeysState\" DROP \"Seq\"", "DROP SEQUENCE \"_KeysState_SeqGen\""})
                 db.Exec(s);
         },
         false},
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
        : db_(db), name_(QString("%1_%2").arg(prefix).arg(QCoreApplication::applicationPid())) {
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

// The ACS's own user, with rights on its own tables only, writes with the
// triggers in place: they must not make its writes refused.
TEST(FirebirdPrivileges, TheAcsUserWritesWithTheTriggersInPlace) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const TServerUser user(db, "ZV_ACSUSER");
    db.Exec("GRANT SELECT, UPDATE ON STAFF TO USER " + user.name());
    auto s = user.Open();
    const std::size_t queued = db.Queue(kT1).size();
    EXPECT_NO_THROW(Rename(*s, "Renamed"));
    EXPECT_EQ(db.Queue(kT1).size(), queued + 2);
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
    EXPECT_TRUE(trigger.startsWith("У пользователя БД нет права ALTER на таблицу STAFF")) << trigger.toStdString();
}

}  // namespace
