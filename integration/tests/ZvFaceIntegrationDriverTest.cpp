/*
 * Tests the integration object on fake SQL sessions, where a registry override replaces each
 * kind's driver with one that records its calls and answers as scripted. FakeSqlOpener records
 * every connection's parameters, so the connection table of each kind is checked without a server.
 * Operations() pairs each dispatching method with its fixed error text and the call the driver
 * should log; the Dispatch suite runs all three outcomes over that list. Further tests cover the
 * local kind, settings handed to the driver before or after CheckBd, the Bolid additional-code
 * sequence, a skipped queue row and serialization across two threads.
 */
#include "AcsDriverRegistry.h"
#include "FakeSqlSession.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include "ErrorEvents.h"
#include "QtPrinters.h"

#include <thread>

using namespace zv;
using namespace zv::testing;
using K = TFdDriverType;

namespace {

// A driver that records which operation was called and answers as scripted.
class TRecordingDrv : public TZvAcsDriver {
public:
    // The constructor stores this in last, so a test reaches the driver that CheckBd created
    // without access to the object's internals; the newest instance wins.
    explicit TRecordingDrv(SqlSession& s) : TZvAcsDriver(s, {SqlFamily::MsSql}) { last = this; }
    inline static TRecordingDrv* last = nullptr;

    QStringList calls;
    bool result = true;
    // Matching is by prefix: failOn "AddCode" makes "AddCode 0" throw.
    QString failOn;  // the operations that throw, "|" between them

    bool CheckBd(QString& msg, bool& NeedConf) override {
        // A fixed message and NeedConf set to true let the tests see both passed through to the
        // caller.
        msg = "Акт. сотр. с ключом 3";
        NeedConf = true;
        return Step("CheckBd");
    }
    bool BDConfig() override { return Step("BDConfig"); }
    bool BDClear(bool OnlyTrig) override { return Step(OnlyTrig ? "BDClear(true)" : "BDClear(false)"); }
    bool GetDrivers(QStringList& Drvs) override {
        Drvs = {"1.1.1.1=A"};
        return Step("GetDrivers");
    }
    bool AddDriver(const QString& Drv) override { return Step("AddDriver " + Drv); }
    bool DelDriver(const QString& Drv) override { return Step("DelDriver " + Drv); }
    bool UpdDriver(const TDriver& Drv) override { return Step("UpdDriver " + Drv.Ip + " " + Drv.Name); }
    bool SyncDriver(const QString& Drv) override { return Step("SyncDriver " + Drv); }
    // Only the key and state are filled; the other outputs stay as the caller left them.
    bool ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString&, QString&, QByteArray&) override {
        AcsKey = "42";
        State = 1;
        return Step("ProcessGetRec " + Drv);
    }
    bool ProcessDelRec(const QString& Drv) override { return Step("ProcessDelRec " + Drv); }
    bool AddCode(int Typ) override { return Step("AddCode " + QString::number(Typ)); }

private:
    // The call is logged before it may throw, so a failed call still appears in calls; with failOn
    // "AddCode|BDConfig" the call "BDConfig" throws "failed: BDConfig".
    bool Step(const QString& call) {
        calls << call;
        for (const QString& op : failOn.split('|', Qt::SkipEmptyParts)) {
            if (call.startsWith(op))
                throw SqlError("failed: " + call);
        }
        return result;
    }
};

// An integration object on fake sessions, recording its error events.
struct Harness {
    explicit Harness(K kind, bool withDriver = true)
        : override_(kind, withDriver ? AcsDriverFactory<TRecordingDrv>() : TAcsDriverFactory()),
          obj(kind, opener.opener()) {
        // Clears the pointer left by an earlier test, so drv() only ever sees a driver made for
        // this harness.
        TRecordingDrv::last = nullptr;
        obj.SetOnError(events.Recorder());
    }
    bool Connect() {
        QString msg;
        bool need = false;
        // "db2" is the second database; only a kind that opens two uses it.
        return obj.CheckBd("srv", "db", "db2", "user", "pw", msg, need);
    }
    // Valid only after a Connect that created a TRecordingDrv.
    TRecordingDrv& drv() { return *TRecordingDrv::last; }

    FakeSqlOpener opener;
    TAcsDriverRegistry::TOverride override_;
    TZvFaceIntegrationDriver obj;
    TErrorEvents events;
};

// One operation of the integration object, called with fixed arguments.
struct Operation {
    const char* name;
    // The event text is fixed per operation, and driverCall doubles as the failOn value that makes
    // exactly that call throw.
    QString message;  // the fixed text of its error event
    QString driverCall;
    std::function<bool(TZvFaceIntegrationDriver&)> call;
};

std::vector<Operation> Operations() {
    auto getRec = [](TZvFaceIntegrationDriver& o) {
        QString key, fio, id;
        int state = 5;
        QByteArray photo;
        return o.ProcessGetRec("10.0.0.1", key, state, fio, id, photo, false);
    };
    auto getDrivers = [](TZvFaceIntegrationDriver& o) {
        QStringList l;
        return o.GetDrivers(l);
    };
    // BDClear called without an argument must reach the driver as BDClear(false).
    return {
        {"BDConfig", "Ошибка конфигурирования БД", "BDConfig", [](auto& o) { return o.BDConfig(); }},
        {"BDClear", "Ошибка конфигурирования БД", "BDClear(false)", [](auto& o) { return o.BDClear(); }},
        {"GetDrivers", "Ошибка получения драйверов", "GetDrivers", getDrivers},
        {"AddDriver", "Ошибка добавления драйвера", "AddDriver 10.0.0.1",
         [](auto& o) { return o.AddDriver("10.0.0.1"); }},
        {"DelDriver", "Ошибка удаления драйвера", "DelDriver 10.0.0.1",
         [](auto& o) { return o.DelDriver("10.0.0.1"); }},
        {"UpdDriver", "Ошибка обновления драйвера", "UpdDriver 10.0.0.1 Hall",
         [](auto& o) { return o.UpdDriver({"10.0.0.1", "Hall"}); }},
        {"SyncDriver", "Ошибка синхронизации драйвера", "SyncDriver 10.0.0.1",
         [](auto& o) { return o.SyncDriver("10.0.0.1"); }},
        {"ProcessGetRec", "Ошибка ProcessGetRec", "ProcessGetRec 10.0.0.1", getRec},
        {"ProcessDelRec", "Ошибка ProcessDelRec", "ProcessDelRec 10.0.0.1",
         [](auto& o) { return o.ProcessDelRec("10.0.0.1", true); }},
    };
}

}  // namespace

// ---- connection parameters of every kind ----

struct ParamsCase {
    K kind;
    const char* driverName;
    // With userSet false, user name and password are expected empty whatever the caller gave.
    bool userSet;
    // extra holds the driver's key=value options, compared in order.
    QStringList extra;
};

class ConnectParamsTest : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(ConnectParamsTest, FollowTheKindTable) {
    const ParamsCase& c = GetParam();
    // ConnectParams is static: the table is checked without opening a session.
    const SqlConnectParams p = TZvFaceIntegrationDriver::ConnectParams(c.kind, "srv", "db", "user", "pw");
    EXPECT_EQ(p.driverName, c.driverName);
    EXPECT_EQ(p.database, "db");
    EXPECT_EQ(p.userSet, c.userSet);
    EXPECT_EQ(p.userName, c.userSet ? "user" : "");
    EXPECT_EQ(p.password, c.userSet ? "pw" : "");
    EXPECT_EQ(p.extra, c.extra);
    // Every kind gets the same 8000 ms command timeout.
    EXPECT_EQ(p.commandTimeoutMs, 8000);
}

const QStringList kWin1251 = {"CharacterSet=WIN1251"};
const QStringList kMsSql = {"Server=srv", "LoginTimeout=5"};

// The MySQL kinds differ in port and character set (Sigur 3305 with cp1251, PercoW 49001 with
// WIN1251); Electra sets SQL dialect 1 instead of a character set.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ConnectParamsTest,
    ::testing::Values(ParamsCase{K::FdNone, "MSAcc", false, {}}, ParamsCase{K::FdPerco, "FB", true, kWin1251},
                      ParamsCase{K::FdSigur, "MySQL", true,
                                 {"Server=srv", "LoginTimeout=5", "Port=3305", "CharacterSet=cp1251"}},
                      ParamsCase{K::FdItv, "MSSQL", true, kMsSql}, ParamsCase{K::FdParsec, "MSSQL", true, kMsSql},
                      ParamsCase{K::FdBolid, "MSSQL", true, kMsSql}, ParamsCase{K::FdOctagram, "MSSQL", true, kMsSql},
                      ParamsCase{K::FdHoneywell, "MSSQL", true, kMsSql},
                      ParamsCase{K::FdItrium, "MSSQL", true, kMsSql},
                      ParamsCase{K::Fdbast2, "PG", true, {"Server=srv", "Port=5432", "LoginTimeout=5"}},
                      ParamsCase{K::FdPercoW, "MySQL", true,
                                 {"Server=srv", "LoginTimeout=5", "Port=49001", "CharacterSet=WIN1251"}},
                      ParamsCase{K::FdEra, "FB", true, kWin1251}, ParamsCase{K::FdTSS, "FB", true, kWin1251},
                      ParamsCase{K::FdElectra, "FB", true, {"SQLDialect=1"}},
                      ParamsCase{K::Fdkodos, "FB", true, kWin1251}, ParamsCase{K::FdKodosSql, "MSSQL", true, kMsSql},
                      ParamsCase{K::Fdbast, "FB", true, kWin1251}));

TEST(IntegrationCheckBd, OpensTheKindsParametersAndReturnsTheDriversCheck) {
    Harness h(K::FdSigur);
    // msg is preset to prove that CheckBd replaces it with the driver's text.
    QString msg = "old";
    bool need = false;
    EXPECT_TRUE(h.obj.CheckBd("srv", "db", "db2", "user", "pw", msg, need));
    ASSERT_EQ(h.opener.opened.size(), 1u);
    EXPECT_EQ(h.opener.opened[0].extra, TZvFaceIntegrationDriver::ConnectParams(K::FdSigur, "srv", "db", "user", "pw").extra);
    EXPECT_EQ(msg, "Акт. сотр. с ключом 3");
    EXPECT_TRUE(need);
    EXPECT_TRUE(h.obj.HasDriver());
    EXPECT_TRUE(h.events.empty());
}

// Era opens a second session on "db2" with the same user and options as the first.
TEST(IntegrationCheckBd, EraOpensItsSecondDatabaseWithTheSameCredentials) {
    Harness h(K::FdEra);
    ASSERT_TRUE(h.Connect());
    ASSERT_EQ(h.opener.opened.size(), 2u);
    EXPECT_EQ(h.opener.opened[0].database, "db");
    EXPECT_EQ(h.opener.opened[1].database, "db2");
    EXPECT_EQ(h.opener.opened[1].userName, "user");
    EXPECT_EQ(h.opener.opened[1].extra, kWin1251);
}

TEST(IntegrationCheckBd, RefusedConnectionReportsOnceAndLeavesNoDriver) {
    Harness h(K::FdSigur);
    // The opener throws this error, and its text becomes the event text; msg and need keep their
    // preset values.
    h.opener.refuse = SqlError("Access denied for user", 1045);
    QString msg = "kept";
    bool need = true;
    EXPECT_FALSE(h.obj.CheckBd("srv", "db", "", "user", "bad", msg, need));
    ASSERT_TRUE(OneEvent(h.events, "Ошибка подключения к БД"));
    EXPECT_EQ(h.events[0].text, "Access denied for user");
    EXPECT_EQ(msg, "kept");
    EXPECT_TRUE(need);
    EXPECT_FALSE(h.obj.HasDriver());
    // Ping fails because no session stays open after a refused connection.
    EXPECT_FALSE(h.obj.Ping());
}

TEST(IntegrationCheckBd, KindWithoutADriverFailsInOrderButStaysConnected) {
    // The session opens but no driver exists: CheckBd fails with one event naming the kind by its
    // number, while Ping still succeeds on the open session.
    Harness h(K::FdHoneywell, /*withDriver=*/false);
    EXPECT_FALSE(h.Connect());
    ASSERT_TRUE(OneEvent(h.events, "Ошибка подключения к БД"));
    EXPECT_EQ(h.events[0].text, "Нет драйвера для типа СКУД 7");
    EXPECT_FALSE(h.obj.HasDriver());
    EXPECT_TRUE(h.obj.Ping());
}

// ---- dispatch ----

class Dispatch : public ::testing::TestWithParam<Operation> {};

TEST_P(Dispatch, PassesTheDriversAnswerThrough) {
    // For both answers the object returns the driver's result unchanged, makes exactly one driver
    // call after CheckBd and raises no event, even on false.
    for (bool answer : {true, false}) {
        Harness h(K::FdItv);
        ASSERT_TRUE(h.Connect());
        h.drv().result = answer;
        EXPECT_EQ(GetParam().call(h.obj), answer);
        EXPECT_EQ(h.drv().calls, QStringList({"CheckBd", GetParam().driverCall}));
        EXPECT_TRUE(h.events.empty());
    }
}

// A driver exception becomes false and one event with the operation's fixed message and the
// exception's text.
TEST_P(Dispatch, ReportsADriverFailureOnce) {
    Harness h(K::FdItv);
    ASSERT_TRUE(h.Connect());
    h.drv().failOn = GetParam().driverCall;
    EXPECT_FALSE(GetParam().call(h.obj));
    ASSERT_TRUE(OneEvent(h.events, GetParam().message));
    EXPECT_EQ(h.events[0].text, "failed: " + GetParam().driverCall);
}

TEST_P(Dispatch, WithoutADriverFailsInTheOrderlyWay) {
    // Without Connect there is no driver, so every operation fails with its own message and a
    // non-empty text.
    Harness h(K::FdItv);
    EXPECT_FALSE(GetParam().call(h.obj));
    ASSERT_TRUE(OneEvent(h.events, GetParam().message));
    EXPECT_FALSE(h.events[0].text.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Operations, Dispatch, ::testing::ValuesIn(Operations()),
                         [](const auto& info) { return std::string(info.param.name); });

// The handler calls back into the object from inside a report; the test would hang if the report
// were made while holding a non-recursive lock.
TEST(IntegrationErrors, HandlerMayCallBackIntoTheObject) {
    Harness h(K::FdItv);
    int pings = 0;
    h.obj.SetOnError([&](const QString&, const QString&, const QString&) {
        h.obj.Ping();
        ++pings;
    });
    EXPECT_FALSE(h.obj.AddDriver("10.0.0.1"));
    EXPECT_EQ(pings, 1);
}

TEST(IntegrationErrors, NoHandlerNoReport) {
    Harness h(K::FdItv);
    // Without a handler a failure still returns false and reports nothing.
    h.obj.SetOnError(nullptr);
    EXPECT_FALSE(h.obj.AddDriver("10.0.0.1"));
}

// ---- the local kind ----

TEST(IntegrationLocalKind, WithoutADatabaseOnlyTheTerminalListFails) {
    Harness h(K::FdNone, /*withDriver=*/false);
    QString msg = "old";
    bool need = true;
    // With no database every argument is empty: CheckBd succeeds without opening a session and
    // clears msg.
    EXPECT_TRUE(h.obj.CheckBd("", "", "", "", "", msg, need));
    EXPECT_EQ(msg, "");
    EXPECT_TRUE(need);
    EXPECT_TRUE(h.opener.opened.empty());

    QString key = "k", fio = "f", id = "i";
    QByteArray photo = "p";
    int state = 7;
    // The local kind answers state -1 and leaves the other outputs alone, so their concatenation
    // stays "kfip".
    EXPECT_TRUE(h.obj.ProcessGetRec("", key, state, fio, id, photo, false));
    EXPECT_EQ(state, -1);
    EXPECT_EQ(key + fio + id + photo, "kfip");
    EXPECT_TRUE(h.obj.ProcessDelRec("10.0.0.1", false));
    EXPECT_TRUE(h.obj.BDConfig());
    EXPECT_TRUE(h.obj.BDClear());
    EXPECT_TRUE(h.obj.SyncDriver("10.0.0.1"));
    EXPECT_TRUE(h.obj.BolidAddCode(1));
    EXPECT_TRUE(h.obj.AddLog({"10.0.0.1", "A"}, {}));
    EXPECT_TRUE(h.obj.Ping());
    EXPECT_TRUE(h.events.empty());

    QStringList list;
    // Only the terminal list needs a database; it fails with the one event of this test.
    EXPECT_FALSE(h.obj.GetDrivers(list));
    ASSERT_TRUE(OneEvent(h.events, "Ошибка получения драйверов"));
}

TEST(IntegrationLocalKind, WithADatabaseOpensItAsAnAccessFile) {
    Harness h(K::FdNone);
    QString msg = "old";
    bool need = false;
    // Server and credentials are ignored: the database name opens as an MSAcc file with no user
    // set.
    EXPECT_TRUE(h.obj.CheckBd("ignored", "ZvFace.db", "", "u", "p", msg, need));
    ASSERT_EQ(h.opener.opened.size(), 1u);
    EXPECT_EQ(h.opener.opened[0].driverName, "MSAcc");
    EXPECT_FALSE(h.opener.opened[0].userSet);
    EXPECT_EQ(h.drv().calls, QStringList{"CheckBd"});
    // No queue in this kind: the integration object answers these itself.
    EXPECT_TRUE(h.obj.BDConfig());
    EXPECT_TRUE(h.obj.SyncDriver("10.0.0.1"));
    EXPECT_EQ(h.drv().calls, QStringList{"CheckBd"});
}

// ---- settings handed to the driver ----

struct HandOverCase {
    K kind;
    // The guest-group and code-add values the driver is expected to hold for the kind after all
    // four setters were called with true.
    bool guestGr;
    bool codeAdd;
};

class PropertyHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(PropertyHandOver, BeforeAndAfterCheckBd) {
    const HandOverCase& c = GetParam();
    // The settings are made before and after Connect in turn: the driver must receive them in both
    // orders, so the object keeps them and hands them over at creation as well.
    for (bool before : {true, false}) {
        Harness h(c.kind);
        auto set = [&] {
            h.obj.SetPhotoDir("/photos");
            h.obj.SetWigType(4);
            h.obj.SetGuestGr(true);
            h.obj.SetBolidCodeAddProp(true);
        };
        if (before)
            set();
        ASSERT_TRUE(h.Connect());
        if (!before)
            set();
        EXPECT_EQ(h.drv().PhotoDir(), "/photos");
        EXPECT_EQ(h.drv().WigType(), 4);
        EXPECT_EQ(h.drv().GuestGr(), c.guestGr);
        EXPECT_EQ(h.drv().CodeAdd(), c.codeAdd);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PropertyHandOver,
                         ::testing::Values(HandOverCase{K::FdPerco, true, false},
                                           HandOverCase{K::FdPercoW, true, false},
                                           HandOverCase{K::Fdbast, false, false},
                                           HandOverCase{K::Fdkodos, false, false},
                                           HandOverCase{K::FdBolid, false, true},
                                           HandOverCase{K::FdKodosSql, false, false}));

// ---- Bolid additional codes ----

TEST(IntegrationBolidAddCode, DropsTriggersRunsTheJobAndRestoresThem) {
    Harness h(K::FdBolid);
    ASSERT_TRUE(h.Connect());
    EXPECT_TRUE(h.obj.BolidAddCode(2));
    // Only the triggers are dropped (BDClear(true)), the job runs, then BDConfig puts the triggers
    // back.
    EXPECT_EQ(h.drv().calls, QStringList({"CheckBd", "BDClear(true)", "AddCode 2", "BDConfig"}));
    EXPECT_TRUE(h.events.empty());
}

TEST(IntegrationBolidAddCode, TriggersComeBackWhenTheJobFails) {
    Harness h(K::FdBolid);
    ASSERT_TRUE(h.Connect());
    h.drv().failOn = "AddCode";
    EXPECT_FALSE(h.obj.BolidAddCode(0));
    // The restore runs even though the job threw.
    EXPECT_EQ(h.drv().calls, QStringList({"CheckBd", "BDClear(true)", "AddCode 0", "BDConfig"}));
    ASSERT_TRUE(OneEvent(h.events, "Ошибка формирования доп. кода"));
}

TEST(IntegrationBolidAddCode, AFailedRestoreIsReportedButKeepsTheJobsResult) {
    Harness h(K::FdBolid);
    ASSERT_TRUE(h.Connect());
    h.drv().failOn = "BDConfig";
    // The job's true result stands, while the failed restore is still reported.
    EXPECT_TRUE(h.obj.BolidAddCode(1));
    ASSERT_TRUE(OneEvent(h.events, "Ошибка формирования доп. кода"));
    EXPECT_EQ(h.events[0].text, "failed: BDConfig");
}

TEST(IntegrationBolidAddCode, AJobAndARestoreThatBothFailAreReportedOnce) {
    Harness h(K::FdBolid);
    ASSERT_TRUE(h.Connect());
    h.drv().failOn = "AddCode|BDConfig";
    EXPECT_FALSE(h.obj.BolidAddCode(0));
    EXPECT_EQ(h.drv().calls, QStringList({"CheckBd", "BDClear(true)", "AddCode 0", "BDConfig"}));
    ASSERT_TRUE(OneEvent(h.events, "Ошибка формирования доп. кода"));
    // Both failures go into one event, their texts joined with "; ".
    EXPECT_EQ(h.events[0].text, "failed: AddCode 0; failed: BDConfig");
}

TEST(IntegrationBolidAddCode, OtherKindsDoNothing) {
    Harness h(K::FdPerco);
    ASSERT_TRUE(h.Connect());
    // For a kind other than Bolid, BolidAddCode returns true without calling the driver.
    EXPECT_TRUE(h.obj.BolidAddCode(1));
    EXPECT_EQ(h.drv().calls, QStringList{"CheckBd"});
}

// ---- a skipped queue row reaches the log with its own code ----

namespace {

// The base's own queue logic on a fake SQL Server session.
class TQueueDrv : public TZvAcsDriver {
public:
    // TQueueDrv keeps the base's own queue logic, with unquoted SQL Server names.
    explicit TQueueDrv(SqlSession& s) : TZvAcsDriver(s, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "int"}) {}
};

}  // namespace

TEST(IntegrationProcessGetRec, SkippedRowIsTrueWithStateMinus2AndItsOwnCode) {
    Harness h(K::FdItv);
    // The test expects this override, made after the harness's own for the same kind, to be the
    // one Connect uses.
    TAcsDriverRegistry::TOverride queue(K::FdItv, AcsDriverFactory<TQueueDrv>());
    ASSERT_TRUE(h.Connect());
    h.opener.last().answer("FROM _KeysState", Rows({"AcsKey", "State", "Driver", "Seq"},
                                                    {{qint64(12), qint64(7), QString("10.0.0.1"), qint64(3)}}));
    QString key, fio, id;
    int state = 0;
    QByteArray photo;
    EXPECT_TRUE(h.obj.ProcessGetRec("10.0.0.1", key, state, fio, id, photo, false));
    // A skipped row still returns true, with state -2 and an "ErrData" event that quotes its key.
    EXPECT_EQ(state, -2);
    ASSERT_TRUE(OneEvent(h.events, "Ошибка ProcessGetRec", "ErrData"));
    EXPECT_TRUE(h.events[0].text.contains("ключ 12"));
    const auto removal = h.opener.last().calls().back();
    EXPECT_TRUE(removal.sql.startsWith("DELETE FROM _KeysState"));
    // The removal matches terminal, sequence, key and state, so only that exact row is deleted.
    EXPECT_EQ(removal.params, (std::vector<SqlValue>{QString("10.0.0.1"), qint64(3), qint64(12), qint64(7)}));
}

// ---- one operation at a time ----

TEST(IntegrationConcurrency, OperationsFromTwoThreadsNeverOverlap) {
    Harness h(K::FdItv);
    TAcsDriverRegistry::TOverride queue(K::FdItv, AcsDriverFactory<TQueueDrv>());
    ASSERT_TRUE(h.Connect());
    // A 2 ms delay on each statement widens the window in which two calls would overlap on the
    // session.
    h.opener.last().setDelay(std::chrono::milliseconds(2));
    std::thread ui([&] {
        for (int i = 0; i < 20; ++i)
            h.obj.AddDriver("10.0.0." + QString::number(i));
    });
    for (int i = 0; i < 20; ++i) {
        QString key, fio, id;
        int state;
        QByteArray photo;
        h.obj.ProcessGetRec("10.0.0.1", key, state, fio, id, photo, false);
    }
    ui.join();
    // overlapped() reports whether two statements ever ran on the session at once.
    EXPECT_FALSE(h.opener.last().overlapped());
    EXPECT_TRUE(h.events.empty());
}
