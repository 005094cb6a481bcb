// A database that stops answering never leaves a terminal short of persons or
// the program idle, on a real database of each engine (PERCo on Firebird,
// Sigur on MariaDB, Bastion-2 on PostgreSQL) reached through a relay that
// freezes: "Синхронизировать" whose refill did not commit is redone by itself
// once the database answers; an apply that met an unreachable or silent
// database is tried again until it connects; wrong settings are reported once
// and not tried again. And the record of what is owed, which outlives the
// program.
#include "AppTestSupport.h"
#include "DialogScript.h"
#include "KindDbCases.h"
#include "Logger.h"
#include "MainWindow.h"
#include "OwedRefills.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "SyncWorker.h"
#include "TcpRelay.h"
#include "TerminalCommands.h"
#include "TerminalGrid.h"
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cstdio>

using namespace zv;
using zv::test::TKindCase;
using zv::test::TKindDb;
using zv::test::WaitUntil;

namespace {

const QString kIp = QStringLiteral("127.0.0.71");
constexpr int kTimeoutMs = 1000;
constexpr int kGraceMs = 2000;
// The refill's bound here, in place of its ten minutes.
constexpr int kLongBoundMs = 4000;

int Count(const QString& text, const QString& part) {
    return int(text.count(part));
}

// ---- the record of what is owed ----

TEST(OwedRefillsFile, OutlivesTheProgramAndForgetsOnlyWhatWasPaid) {
    QTemporaryDir tmp;
    const QString file = TOwedRefills::FileIn(tmp.path() + "/data");
    quint64 wiped = 0;
    {
        TOwedRefills owed(file);
        EXPECT_TRUE(owed.Empty());
        owed.MarkWipePending("10.0.0.1");
        wiped = owed.MarkRefillOwed("10.0.0.2");
        EXPECT_TRUE(owed.Saved());
    }
    {
        // What a program killed at this point leaves behind.
        TOwedRefills owed(file);
        EXPECT_EQ(owed.State("10.0.0.1"), TOwedRefills::TState::WipePending);
        EXPECT_EQ(owed.State("10.0.0.2"), TOwedRefills::TState::RefillOwed);
        EXPECT_EQ(owed.State("10.0.0.3"), TOwedRefills::TState::None);
        // A refill asked for again meanwhile is not forgotten by the end of the one before.
        quint64 before = 0;
        owed.State("10.0.0.2", before);
        const quint64 again = owed.MarkWipePending("10.0.0.2");
        owed.Paid("10.0.0.2", before);
        EXPECT_EQ(owed.State("10.0.0.2"), TOwedRefills::TState::WipePending);
        owed.Paid("10.0.0.2", again);
        quint64 first = 0;
        owed.State("10.0.0.1", first);
        owed.Paid("10.0.0.1", first);
        EXPECT_TRUE(owed.Empty());
    }
    EXPECT_TRUE(TOwedRefills(file).Empty());
    (void)wiped;

    // A damaged file owes nothing and is replaced whole by the next change.
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"10.0.0.9\": \"wi");
    damaged.close();
    TOwedRefills owed(file);
    EXPECT_TRUE(owed.Empty());
    owed.MarkRefillOwed("10.0.0.9");
    EXPECT_EQ(TOwedRefills(file).State("10.0.0.9"), TOwedRefills::TState::RefillOwed);
}

// ---- on the real servers ----

class OwedRefillTest : public ::testing::TestWithParam<TKindCase> {
protected:
    void SetUp() override {
        QString why;
        auto made = GetParam().make(&why);
        if (!made)
            ZV_SKIP_OR_FAIL_NO_SERVER(why);
        db = std::move(*made);
        server = test::TestServerOf(db.engine);
        terminal = test::TerminalAt(71);
        ASSERT_TRUE(terminal);
        // The service tables and the terminal, straight to the server.
        TZvFaceIntegrationDriver acs(db.kind);
        QString msg;
        bool need = false;
        ASSERT_TRUE(acs.CheckBd(db.server, db.database, {}, db.user, db.password, msg, need));
        ASSERT_TRUE(acs.BDConfig());
        ASSERT_TRUE(acs.AddDriver(kIp));
    }

    void TearDown() override {
        if (w)
            w->StopWorker();
        w.reset();
    }

    void StartRelay(int port = 0) {
        relay = std::make_unique<test::TTcpRelay>("127.0.0.1", port, server.host.toStdString(), server.port);
        ASSERT_TRUE(relay->Listening());
    }

    TForm1Options Options(const TSqlOpener& opener) {
        TForm1Options o;
        o.paths = test::PathsIn(tmp);
        o.callbackPort = 0;
        o.callbackHost = QStringLiteral("127.0.0.1");
        o.startDelayMs = 3600 * 1000;
        o.pauses = {1, 1, 1};
        o.opener = opener;
        return o;
    }

    // The fixture's settings in the window's fields (edit mode).
    void FillSettings(const QString& password) {
        w->BtEditSettClick();
        TSettingsControls& c = w->Controls();
        c.CmbDriverType->setCurrentIndex(int(db.kind));
        w->CmbDriverTypeCloseUp();
        c.EdServer->setText(db.server);
        c.EdBd->setText(db.database);
        c.EdBdLogin->setText(db.user);
        c.EdBdPass->setText(password);
        c.CmbLocalIp->setCurrentIndex(c.CmbLocalIp->findText("127.0.0.1"));
    }

    bool Apply(const QString& password) {
        FillSettings(password);
        bool applied = false;
        QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { applied = ok; },
                         Qt::SingleShotConnection);
        w->BtSaveSettClick();
        return applied;
    }

    // The terminal holds `persons` of the ACS and nothing else, and nothing waits for it.
    bool Holds(std::size_t persons) {
        return terminal->PersonCount() == persons && !terminal->HasPerson("stale") && db.queued(kIp) == 0;
    }

    QString ErrorLog() const { return test::ReadText(w->Logger().ErrorLogFile()); }

    void Report(const char* what, qint64 ms) {
        std::printf("[ measure ] %s %s: %lld ms\n", GetParam().name, what, static_cast<long long>(ms));
        RecordProperty(what, std::to_string(ms));
    }

    TKindDb db;
    zv::testing::TestServer server;
    std::unique_ptr<test::TTcpRelay> relay;
    std::unique_ptr<sim::TerminalSim> terminal;
    QTemporaryDir tmp;
    std::unique_ptr<TForm1> w;
};

TEST_P(OwedRefillTest, ARefillCutShortBySilenceIsRedoneByItselfOnceTheServerAnswers) {
    StartRelay();
    w = std::make_unique<TForm1>(Options(test::RelayOpener(relay->Port(), kTimeoutMs, kGraceMs, kLongBoundMs)));
    w->show();
    db.addPerson(101);
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000));
    // Somebody the ACS does not know: the wipe removes him.
    terminal->AddPerson("stale", "Посторонний");

    // What the status line says meanwhile (the worker has its say there too).
    QStringList said;
    QObject::connect(w->Controls().Edit5, &QLineEdit::textChanged, w.get(), [&](const QString& t) { said << t; });
    relay->Freeze(true);
    w->Grid().SetRowChecked(0, true);
    test::DialogScript answers({"Yes"});
    // A person added in the ACS while the refill waits.
    QTimer::singleShot(500, [&] { db.addPerson(102); });
    w->ui.BtSyncDriver->trigger();
    EXPECT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(terminal->PersonCount(), 0u) << "the terminal was not wiped";
    EXPECT_EQ(w->OwedRefills()->State(kIp), TOwedRefills::TState::RefillOwed);
    EXPECT_TRUE(ErrorLog().contains(TTerminalCommands::OwedText(kIp)));
    EXPECT_TRUE(test::ReadText(w->OwedRefills()->File()).contains(kIp));
    ASSERT_TRUE(WaitUntil([&] { return !said.filter(kIp).isEmpty(); }));
    EXPECT_EQ(w->Grid().CellText(0, w->Grid().GridCols.info),
              TOwedRefills::StateText(TOwedRefills::TState::RefillOwed));
    // The refill's failure turned the indicator off; the worker's requests wait as well.
    ASSERT_TRUE(WaitUntil([&] { return !w->ui.RzGlyphStatus2->isEnabled(); }));

    QElapsedTimer sinceThaw;
    relay->Freeze(false);
    sinceThaw.start();
    ASSERT_TRUE(WaitUntil([&] { return Holds(2); }, 90000))
        << terminal->PersonCount() << " persons, " << db.queued(kIp) << " queued\n"
        << ErrorLog().toStdString();
    Report("thaw to a full terminal", sinceThaw.elapsed());
    EXPECT_TRUE(w->OwedRefills()->Empty());
    EXPECT_TRUE(TOwedRefills(w->OwedRefills()->File()).Empty());
    EXPECT_TRUE(WaitUntil([&] { return w->ui.RzGlyphStatus2->isEnabled(); }));
    EXPECT_EQ(Count(ErrorLog(), QStringLiteral("наполнена заново")), 1);
    EXPECT_FALSE(w->Status().startsWith(QStringLiteral("Очередь не наполнена")));
    EXPECT_NE(w->Grid().CellText(0, w->Grid().GridCols.info),
              TOwedRefills::StateText(TOwedRefills::TState::RefillOwed));
    // Wiped once: the one the user asked for.
    int wipes = 0;
    for (const sim::SimRequest& r : terminal->Requests())
        wipes += r.path == "/person/delete" && r.param("id") == "-1";
    EXPECT_EQ(wipes, 1);
}

// The database gone while the program runs (its port closed), for as many
// reconnection attempts as it takes: the error log says so a few times, not
// once per attempt, and a person added meanwhile arrives once it is back.
TEST_P(OwedRefillTest, AnOutageOfTheRunningProgramLeavesAFewLogLinesHoweverLong) {
    StartRelay();
    const int port = relay->Port();
    const auto attempts = std::make_shared<std::atomic<int>>(0);
    const TSqlOpener relayed = test::RelayOpener(port, kTimeoutMs, kGraceMs, kLongBoundMs);
    w = std::make_unique<TForm1>(Options([attempts, relayed](const SqlConnectParams& p) {
        ++*attempts;
        return relayed(p);
    }));
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    const qsizetype before = ErrorLog().size();
    relay.reset();
    const int first = *attempts;
    constexpr int kAttempts = 8;
    ASSERT_TRUE(WaitUntil([&] { return *attempts >= first + kAttempts; }, 90000));
    db.addPerson(105);
    StartRelay(port);
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000)) << ErrorLog().toStdString();
    const QStringList lines = ErrorLog().mid(before).split('\n', Qt::SkipEmptyParts);
    std::printf("[ measure ] %s log lines of an outage of %d attempts: %lld\n", GetParam().name, kAttempts,
                static_cast<long long>(lines.size()));
    EXPECT_LE(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(TSyncWorker::OutageText(1)).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Переподключение к базе")).size(), 1);
}

// A program that ended after the wipe was asked for and before it was known to
// be done: the next start wipes the terminal and fills its queue anew.
TEST_P(OwedRefillTest, AWipeLeftPendingIsDoneAndRefilledAtTheNextStart) {
    db.addPerson(101);
    terminal->AddPerson("stale", "Посторонний");
    TOwedRefills(TOwedRefills::FileIn(test::PathsIn(tmp).SettingsDir())).MarkWipePending(kIp);
    w = std::make_unique<TForm1>(Options(SqlOpen));
    EXPECT_TRUE(ErrorLog().contains(kIp));
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1) && w->OwedRefills()->Empty(); }, 60000));
    int wipes = 0;
    for (const sim::SimRequest& r : terminal->Requests())
        wipes += r.path == "/person/delete" && r.param("id") == "-1";
    EXPECT_EQ(wipes, 1);
}

// "Синхронизировать" on a terminal that cannot be reached: the user is told,
// and the terminal is synchronised by itself once it answers.
TEST_P(OwedRefillTest, ASynchroniseOnAnUnreachableTerminalIsDoneOnceItAnswers) {
    db.addPerson(101);
    w = std::make_unique<TForm1>(Options(SqlOpen));
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000));
    terminal->AddPerson("stale", "Посторонний");
    terminal->SetFault(sim::SimFault::Refuse);
    w->Grid().SetRowChecked(0, true);
    {
        test::DialogScript answers({"Yes", "OK"});
        w->ui.BtSyncDriver->trigger();
        EXPECT_EQ(answers.seen.size(), 2);
    }
    EXPECT_EQ(w->OwedRefills()->State(kIp), TOwedRefills::TState::WipePending);
    terminal->SetFault(sim::SimFault::None);
    ASSERT_TRUE(WaitUntil([&] { return Holds(1) && w->OwedRefills()->Empty(); }, 60000))
        << ErrorLog().toStdString();
    int wipes = 0;
    for (const sim::SimRequest& r : terminal->Requests())
        wipes += r.path == "/person/delete" && r.param("id") == "-1";
    EXPECT_EQ(wipes, 1);
}

// Unreachable at start-up (nothing listens at the port), then reachable.
TEST_P(OwedRefillTest, AStartUpApplyOnAClosedPortIsTriedAgainUntilItConnects) {
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    auto conf = TSettingsFile::NewConf();
    conf->DriverType = int(db.kind);
    conf->ServerName = db.server;
    conf->BaseName = db.database;
    conf->Login = db.user;
    conf->Pass = db.password;
    conf->LocAdr = "127.0.0.1";
    TSettingsFile::WriteFile(test::PathsIn(tmp).SettingsFile(), *conf);
    TForm1Options o = Options(test::RelayOpener(port, kTimeoutMs, kGraceMs, kLongBoundMs));
    o.startDelayMs = 100;
    w = std::make_unique<TForm1>(o);
    int failures = 0;
    QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { failures += !ok; });
    ASSERT_TRUE(WaitUntil([&] { return failures >= 3; }, 60000));
    EXPECT_TRUE(w->ApplyRetryPending());
    EXPECT_FALSE(w->WorkerRunning());
    EXPECT_FALSE(w->ui.RzGlyphStatus2->isEnabled());
    EXPECT_TRUE(w->Status().startsWith(QStringLiteral("Ошибка")));
    // Said once for the outage, however many attempts.
    const QString during = ErrorLog();
    EXPECT_EQ(Count(during, TForm1::ApplyRetryText(1)), 1) << during.toStdString();
    EXPECT_EQ(Count(during, QStringLiteral("ErrBase")), 1) << during.toStdString();
    db.addPerson(103);

    QElapsedTimer sinceOpen;
    StartRelay(port);
    sinceOpen.start();
    ASSERT_TRUE(WaitUntil([&] { return w->WorkerRunning(); }, 30000)) << ErrorLog().toStdString();
    EXPECT_FALSE(w->ApplyRetryPending());
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000)) << ErrorLog().toStdString();
    Report("port open to the terminal served", sinceOpen.elapsed());
    EXPECT_TRUE(w->ui.RzGlyphStatus2->isEnabled());
    EXPECT_EQ(Count(ErrorLog(), TForm1::ApplyRestoredText()), 1);
    EXPECT_EQ(w->Grid().rowCount(), 1);
}

// "Сохр. настр." on a server that takes the connection and says nothing.
TEST_P(OwedRefillTest, AnApplyOnASilentServerIsTriedAgainUntilItConnects) {
    StartRelay();
    w = std::make_unique<TForm1>(Options(test::RelayOpener(relay->Port(), kTimeoutMs, kGraceMs, kLongBoundMs)));
    relay->Freeze(true);
    EXPECT_FALSE(Apply(db.password));
    EXPECT_TRUE(w->ApplyRetryPending());
    EXPECT_FALSE(w->ui.RzGlyphStatus2->isEnabled());
    db.addPerson(104);
    relay->Freeze(false);
    ASSERT_TRUE(WaitUntil([&] { return w->WorkerRunning(); }, 60000)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000)) << ErrorLog().toStdString();
    EXPECT_EQ(Count(ErrorLog(), TForm1::ApplyRetryText(1)), 1);

    // "Изм. настр." ends the retrying: nothing applies behind the user's back.
    relay->Freeze(true);
    w->BtEditSettClick();
    EXPECT_FALSE(w->ApplyRetryPending());
}

// Wrong settings: a refused login, a database that does not exist. (A
// Firebird database file that cannot be opened may be on a volume not mounted
// yet: that one is tried again.)
TEST_P(OwedRefillTest, WrongSettingsAreReportedOnceAndNotTriedAgain) {
    w = std::make_unique<TForm1>(Options(SqlOpen));
    std::vector<std::pair<QString, QString>> wrong{{QStringLiteral("wrong-password"), db.database}};
    if (db.engine != zv::testing::TestEngine::Firebird)
        wrong.emplace_back(db.password, QStringLiteral("zv_no_such_database"));
    for (const auto& [password, database] : wrong) {
        SCOPED_TRACE(database.toStdString());
        int applies = 0;
        const auto counted = QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool) { ++applies; });
        FillSettings(password);
        w->Controls().EdBd->setText(database);
        w->BtSaveSettClick();
        EXPECT_EQ(applies, 1);
        EXPECT_EQ(w->Status(), QStringLiteral("Ошибка"));
        EXPECT_FALSE(w->ApplyRetryPending());
        const QString log = ErrorLog();
        WaitUntil([] { return false; }, 3000);
        EXPECT_EQ(applies, 1);
        EXPECT_EQ(ErrorLog(), log);
        EXPECT_FALSE(log.contains(TForm1::ApplyRetryText(1)));
        EXPECT_FALSE(w->WorkerRunning());
        QObject::disconnect(counted);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwedRefillTest, ::testing::ValuesIn(test::kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
