// A database that stops answering never leaves a terminal short of persons or
// the program idle, on a real database of each engine (PERCo on Firebird,
// Sigur on MariaDB, Bastion-2 on PostgreSQL) reached through a relay that
// freezes: "Синхронизировать" whose refill did not commit is redone by itself
// once the database answers; an apply that met an unreachable or silent
// database is tried again until it connects; wrong settings are reported once
// and not tried again. And the record of what is owed, which outlives the
// program.
#include "AcsDriverRegistry.h"
#include "AppTestSupport.h"
#include "DialogScript.h"
#include "FakeSqlSession.h"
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
#include "TestFiles.h"
#include "XDisplay.h"
#include "ZvFaceDriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cstdio>
#include <optional>

#include <unistd.h>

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

// ---- the record of what is owed, and the refill as commands and worker make it ----

// Scripts the database's answer to a refill; everything else answers as a
// connected database does.
class TScriptedRefillDrv : public TZvAcsDriver {
public:
    explicit TScriptedRefillDrv(SqlSession& s) : TZvAcsDriver(s, {SqlFamily::MsSql}), session_(s) {}
    inline static std::optional<SqlError> refusal;  // the refill fails with it
    inline static std::atomic<int> refills{0};

    bool CheckBd(QString&, bool& NeedConf) override {
        NeedConf = false;
        return true;
    }
    bool SyncDriver(const QString&) override {
        ++refills;
        if (!session_.ping())
            throw SqlError(QStringLiteral("connection lost"), 10054);
        if (refusal)
            throw *refusal;
        return true;
    }

private:
    SqlSession& session_;
};

class OwedRefillProtocol : public ::testing::Test {
protected:
    static constexpr auto kKind = TFdDriverType::FdItv;

    void SetUp() override {
        TScriptedRefillDrv::refusal.reset();
        TScriptedRefillDrv::refills = 0;
        terminal = test::TerminalAt(76);
        ASSERT_TRUE(terminal);
        client.SetDrviverIp(kTerm);
        client.SetDrviverPass(QStringLiteral("90817263"));
        client.SetOnError([this](const QString& ip, const QString& code, const QString& text) {
            log.LogProcessError(ip, code, text);
        });
        integr = std::make_shared<TZvFaceIntegrationDriver>(kKind, sql.opener());
        integr->SetOnError([this](const QString& ip, const QString& code, const QString& text) {
            log.LogDbError(ip, code, text);
        });
        Reconnect();
    }

    TOwedRefills::TResult Synchronise() { return owed->Synchronise(kTerm, client, integr.get(), nullptr); }
    TOwedRefills::TResult Update() { return owed->Update(kTerm, integr.get()); }
    TOwedRefills::TResult Pay() { return owed->Pay(kTerm, client, *integr); }
    int Wipes() const {
        int n = 0;
        for (const sim::SimRequest& r : terminal->Requests())
            n += r.path == "/person/delete" && r.param("id") == "-1";
        return n;
    }
    QStringList ErrorLines() const {
        return test::ReadText(log.ErrorLogFile()).split('\n', Qt::SkipEmptyParts);
    }
    void Reopen() { owed = std::make_unique<TOwedRefills>(file, &log); }
    // A new session in place of one that was killed.
    void Reconnect() {
        QString msg;
        bool need = false;
        ASSERT_TRUE(integr->CheckBd("srv", "db", "", "u", "p", msg, need));
    }

    const QString kTerm = QStringLiteral("127.0.0.76");
    TAcsDriverRegistry::TOverride scripted{kKind, AcsDriverFactory<TScriptedRefillDrv>()};
    zv::testing::FakeSqlOpener sql;
    QTemporaryDir tmp;
    TLogger log{tmp.path() + "/Logs"};
    const QString file = TOwedRefills::FileIn(tmp.path() + "/data");
    std::unique_ptr<TOwedRefills> owed = std::make_unique<TOwedRefills>(file, &log);
    std::unique_ptr<sim::TerminalSim> terminal;
    TZvFaceDriver client{2000};
    std::shared_ptr<TZvFaceIntegrationDriver> integr;
};

using O = TOwedRefills::TOutcome;
using S = TOwedRefills::TState;

// A crash between any two steps leaves on record what is still to be done;
// what a terminal was owed survives whatever the terminal or the database
// refuses, and a pending wipe is never made a mere refill.
TEST_F(OwedRefillProtocol, WhatIsOwedSurvivesRefusalsOfTheTerminalAndOfTheDatabase) {
    terminal->AddPerson("stale", "Посторонний");
    // The database does not answer: nothing is wiped.
    sql.last().kill();
    EXPECT_EQ(Synchronise().outcome, O::DatabaseDown);
    EXPECT_EQ(terminal->RequestCount(), 0u);
    EXPECT_TRUE(owed->Empty());

    // It goes away once the terminal is wiped: the terminal is owed its queue.
    Reconnect();
    const auto r = owed->Synchronise(kTerm, client, integr.get(), [this] { sql.last().kill(); });
    EXPECT_EQ(r.outcome, O::Outage);
    EXPECT_EQ(Wipes(), 1);
    EXPECT_FALSE(terminal->HasPerson("stale"));
    EXPECT_EQ(owed->State(kTerm), S::RefillOwed);
    EXPECT_EQ(TOwedRefills(file).State(kTerm), S::RefillOwed) << "on disk before the call returned";

    // A second "Синхронизировать" the terminal refuses (its password changed):
    // the refill it was owed stays.
    Reconnect();
    client.SetDrviverPass(QStringLiteral("changed"));
    EXPECT_EQ(Synchronise().outcome, O::WipeRefused);
    EXPECT_EQ(owed->State(kTerm), S::RefillOwed);
    EXPECT_EQ(TOwedRefills(file).State(kTerm), S::RefillOwed);

    // One the terminal does not answer: the wipe stays owed, and "Обновить"
    // leaves it so (the terminal may still hold persons the ACS removed).
    client.SetDrviverPass(QStringLiteral("90817263"));
    terminal->SetFault(sim::SimFault::Refuse);
    EXPECT_EQ(Synchronise().outcome, O::WipeUnanswered);
    EXPECT_EQ(owed->State(kTerm), S::WipePending);
    const int refills = TScriptedRefillDrv::refills;
    EXPECT_EQ(Update().outcome, O::WipeWaits);
    EXPECT_EQ(owed->State(kTerm), S::WipePending);
    EXPECT_EQ(TScriptedRefillDrv::refills, refills);

    // After a restart the worker wipes it once it answers, then fills its queue.
    Reopen();
    EXPECT_EQ(owed->State(kTerm), S::WipePending);
    EXPECT_EQ(Pay().outcome, O::WipeUnanswered);
    terminal->SetFault(sim::SimFault::None);
    terminal->ClearRequests();
    terminal->AddPerson("stale", "Посторонний");
    EXPECT_EQ(Pay().outcome, O::Done);
    EXPECT_EQ(Wipes(), 1);
    EXPECT_FALSE(terminal->HasPerson("stale"));
    EXPECT_TRUE(owed->Empty());
    EXPECT_TRUE(TOwedRefills(file).Empty());
    EXPECT_EQ(Pay().outcome, O::NothingOwed);
}

// The database answers and refuses the refill: no outage. The cause is said
// once, again when it changes, and the terminal is owed until a refill goes through.
TEST_F(OwedRefillProtocol, ARefusedRefillIsSaidOncePerCauseAndNoOutage) {
    QSignalSpy down(&log, &TLogger::DatabaseDown);
    TScriptedRefillDrv::refusal = SqlError(QStringLiteral("permission denied for table staff_42"), 42501);
    const qsizetype before = ErrorLines().size();
    const auto r = Update();
    EXPECT_EQ(r.outcome, O::Refused);
    EXPECT_TRUE(r.text.contains("permission denied")) << r.text.toStdString();
    EXPECT_EQ(owed->State(kTerm), S::RefillOwed);
    EXPECT_TRUE(owed->CellText(kTerm).contains("permission denied"));
    EXPECT_TRUE(owed->StatusText(std::chrono::seconds(8)).contains(kTerm));
    for (int i = 0; i < 3; ++i) {
        // The same cause, however its numbers change.
        TScriptedRefillDrv::refusal = SqlError(QStringLiteral("permission denied for table staff_%1").arg(i), 42501);
        EXPECT_EQ(Pay().outcome, O::Refused);
    }
    EXPECT_EQ(owed->Refusals(kTerm), 4);
    EXPECT_EQ(ErrorLines().size() - before, 2) << ErrorLines().mid(before).join('\n').toStdString();
    TScriptedRefillDrv::refusal = SqlError(QStringLiteral("canceling statement due to statement timeout"), 57014);
    EXPECT_EQ(Pay().outcome, O::Refused);
    EXPECT_EQ(ErrorLines().size() - before, 4);
    EXPECT_TRUE(ErrorLines().last().contains(kTerm));
    EXPECT_EQ(down.size(), 0) << "the database answered: its indicator stays on";

    TScriptedRefillDrv::refusal.reset();
    EXPECT_EQ(Pay().outcome, O::Done);
    EXPECT_TRUE(owed->Empty());
    EXPECT_EQ(owed->Refusals(kTerm), 0);
    EXPECT_TRUE(owed->StatusText(std::chrono::seconds(8)).isEmpty());

    // A connection that failed is an outage, said as one.
    sql.last().kill();
    EXPECT_EQ(Update().outcome, O::Outage);
    EXPECT_EQ(down.size(), 1);
    EXPECT_EQ(owed->State(kTerm), S::RefillOwed);
    EXPECT_EQ(owed->Refusals(kTerm), 0);
}

TEST_F(OwedRefillProtocol, AFailedWriteIsSaidAndTheStateWrittenWholeAtTheNextChange) {
    // The data folder is a file: nothing can be written there.
    const QString blocked = tmp.path() + "/blocked";
    test::WriteAll(blocked, "a file where the folder should be");
    const QString inBlocked = TOwedRefills::FileIn(blocked);
    TOwedRefills record(inBlocked, &log);
    sql.last().kill();
    EXPECT_EQ(record.Update(kTerm, integr.get()).outcome, O::Outage);
    EXPECT_FALSE(record.Saved());
    EXPECT_EQ(record.State(kTerm), S::RefillOwed) << "kept in memory";
    EXPECT_TRUE(record.StatusText(std::chrono::seconds(8)).contains("Не удалось записать"));
    EXPECT_EQ(test::ReadText(log.ErrorLogFile()).count(QDir::toNativeSeparators(inBlocked)), 1);
    // Still failing: said once.
    EXPECT_EQ(record.Update("127.0.0.77", integr.get()).outcome, O::Outage);
    EXPECT_EQ(test::ReadText(log.ErrorLogFile()).count("Не удалось записать"), 1);

    ASSERT_TRUE(QFile::remove(blocked));
    record.Forget("127.0.0.77");
    EXPECT_TRUE(record.Saved());
    EXPECT_EQ(TOwedRefills(inBlocked).State(kTerm), S::RefillOwed) << "what the failed write missed is on disk now";
    EXPECT_FALSE(record.StatusText(std::chrono::seconds(8)).contains("Не удалось записать"));
}

// The format the build before wrote is read, and written alike.
TEST(OwedRefillsFile, TheFormatOfTheBuildBeforeIsReadAndWritten) {
    QTemporaryDir tmp;
    const QString file = TOwedRefills::FileIn(tmp.path());
    test::WriteAll(file, R"({"10.0.0.1":"wipe","10.0.0.2":"refill","10.0.0.3":"refill"})");
    TOwedRefills owed(file);
    EXPECT_EQ(owed.State("10.0.0.1"), TOwedRefills::TState::WipePending);
    EXPECT_EQ(owed.State("10.0.0.2"), TOwedRefills::TState::RefillOwed);
    owed.Forget("10.0.0.3");
    EXPECT_EQ(test::ReadAll(file), QByteArray(R"({"10.0.0.1":"wipe","10.0.0.2":"refill"})"));
    // An entry of a terminal no longer listed goes when the list is read.
    owed.Listed({"10.0.0.2", "10.0.0.4"});
    EXPECT_EQ(test::ReadAll(file), QByteArray(R"({"10.0.0.2":"refill"})"));
}

// A record that cannot be read is named and owes every listed terminal a
// refill, without a wipe.
TEST(OwedRefillsFile, ADamagedRecordIsNamedAndOwesEveryListedTerminalARefill) {
    struct Case {
        const char* name;
        std::function<void(const QString& file)> damage;
        bool writable;  // the next write replaces it
    };
    const auto write = [](const char* bytes) { return [bytes](const QString& f) { test::WriteAll(f, bytes); }; };
    const Case cases[] = {
        {"cut short", write(R"({"10.0.0.9": "wi)"), true},
        {"empty", write(""), true},
        {"not JSON", write("\x01\x02garbage"), true},
        {"not an object", write(R"(["10.0.0.9"])"), true},
        {"a word of no build", write(R"({"10.0.0.1":"later"})"), true},
        {"a folder", [](const QString& f) { ASSERT_TRUE(QDir().mkpath(f + "/inside")); }, false},
        {"unreadable",
         [](const QString& f) {
             test::WriteAll(f, R"({"10.0.0.9":"wipe"})");
             QFile::setPermissions(f, {});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && ::geteuid() == 0)
            continue;  // the superuser reads it all the same
        QTemporaryDir tmp;
        TLogger log(tmp.path() + "/Logs");
        const QString file = TOwedRefills::FileIn(tmp.path() + "/data");
        c.damage(file);
        TOwedRefills owed(file, &log);
        const QString named = QDir::toNativeSeparators(file);
        EXPECT_TRUE(test::ReadText(log.ErrorLogFile()).contains(named));
        EXPECT_TRUE(owed.StatusText(std::chrono::seconds(8)).contains(named));

        owed.Listed({"10.0.0.1", "10.0.0.2"});
        EXPECT_EQ(owed.All(), (QMap<QString, TOwedRefills::TState>{{"10.0.0.1", TOwedRefills::TState::RefillOwed},
                                                                   {"10.0.0.2", TOwedRefills::TState::RefillOwed}}));
        EXPECT_EQ(owed.Saved(), c.writable);
        if (c.writable) {
            EXPECT_FALSE(owed.StatusText(std::chrono::seconds(8)).contains(named));
            EXPECT_EQ(TOwedRefills(file).All(), owed.All());
        }
    }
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
    TForm1Options o = Options(test::RelayOpener(relay->Port(), kTimeoutMs, kGraceMs, kLongBoundMs));
    o.clientTimeoutMs = 3000;
    w = std::make_unique<TForm1>(o);
    w->show();
    db.addPerson(101);
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000));
    // Somebody the ACS does not know: the wipe removes him.
    terminal->AddPerson("stale", "Посторонний");

    // What the status line says meanwhile (the worker has its say there too).
    QStringList said;
    QObject::connect(w->Controls().Edit5, &QLineEdit::textChanged, w.get(), [&](const QString& t) { said << t; });
    // The server goes silent once the terminal is wiped and before its queue
    // is filled: the callback address the command sends between the two is
    // never answered, and the relay freezes while the command waits for it.
    terminal->SetFault(sim::SimFault::NeverAnswer, "/setIdentifyCallBack");
    QTimer freezer;
    QObject::connect(&freezer, &QTimer::timeout, w.get(), [&] {
        const auto last = terminal->LastRequest();
        if (last && last->path == "/setIdentifyCallBack")
            relay->Freeze(true);
    });
    freezer.start(5);
    w->Grid().SetRowChecked(0, true);
    test::DialogScript answers({"Yes"});
    // A person added in the ACS while the refill waits.
    QTimer::singleShot(500, [&] { db.addPerson(102); });
    w->ui.BtSyncDriver->trigger();
    freezer.stop();
    terminal->SetFault(sim::SimFault::None);
    EXPECT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(terminal->PersonCount(), 0u) << "the terminal was not wiped";
    EXPECT_EQ(w->OwedRefills().State(kIp), TOwedRefills::TState::RefillOwed);
    EXPECT_TRUE(ErrorLog().contains(TTerminalCommands::OwedText(kIp)));
    EXPECT_TRUE(test::ReadText(w->OwedRefills().File()).contains(kIp));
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
    EXPECT_TRUE(w->OwedRefills().Empty());
    EXPECT_TRUE(TOwedRefills(w->OwedRefills().File()).Empty());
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

// A refill that waits for a silent server past the command time-out is
// named on the status line while it waits.
TEST_P(OwedRefillTest, ARefillWaitingPastTheCommandTimeOutIsSaid) {
    StartRelay();
    TForm1Options o = Options(test::RelayOpener(relay->Port(), kTimeoutMs, kGraceMs, kLongBoundMs));
    o.commandTimeoutMs = kTimeoutMs;
    o.pauses = {3600, 1, 1};  // the worker idle meanwhile: the refill alone waits
    w = std::make_unique<TForm1>(o);
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return w->Worker().PassCount() > 0; }));
    QStringList said;
    QObject::connect(w->Controls().Edit5, &QLineEdit::textChanged, w.get(), [&](const QString& t) { said << t; });
    relay->Freeze(true);
    w->Grid().SetRowChecked(0, true);
    {
        test::DialogScript answers({"Yes"});
        w->ui.BtUpdateDriver->trigger();
    }
    const QString waiting = QStringLiteral("Ожидается ответ БД дольше 1 с: наполнение очереди терминала ") + kIp;
    EXPECT_FALSE(said.filter(waiting).isEmpty()) << said.join('\n').toStdString();
    EXPECT_EQ(w->OwedRefills().State(kIp), TOwedRefills::TState::RefillOwed);
    ASSERT_TRUE(WaitUntil([&] { return !w->Status().contains(waiting); }));
}

// "Синхронизировать" while the database does not answer (silent, then its
// port closed): the terminal keeps what it holds, and the user is told.
TEST_P(OwedRefillTest, ASynchroniseWhileTheDatabaseIsDownWipesNothing) {
    StartRelay();
    const int port = relay->Port();
    w = std::make_unique<TForm1>(Options(test::RelayOpener(port, kTimeoutMs, kGraceMs, kLongBoundMs)));
    db.addPerson(101);
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1); }, 60000));
    w->Grid().SetRowChecked(0, true);
    const auto wipes = [&] {
        int n = 0;
        for (const sim::SimRequest& r : terminal->Requests())
            n += r.path == "/person/delete" && r.param("id") == "-1";
        return n;
    };
    // Silent, not noticed yet by the worker or noticed already: either way
    // the terminal is not touched.
    relay->Freeze(true);
    {
        test::DialogScript answers({"Yes", "OK"});
        w->ui.BtSyncDriver->trigger();
        ASSERT_FALSE(answers.seen.isEmpty());
        EXPECT_TRUE(answers.seen.last().startsWith(QStringLiteral("Error: Операция невозможна."))) << answers.seen.join('\n').toStdString();
    }
    EXPECT_EQ(wipes(), 0);
    EXPECT_EQ(terminal->PersonCount(), 1u);
    // The port closed, and the program knows: not even asked.
    relay.reset();
    ASSERT_TRUE(WaitUntil([&] { return w->Worker().Reconnecting() || !w->ui.RzGlyphStatus2->isEnabled(); }));
    {
        test::DialogScript answers({"OK"});
        w->ui.BtSyncDriver->trigger();
        EXPECT_EQ(answers.seen, QStringList{"Error: " + TTerminalCommands::NotWipedText({})});
    }
    EXPECT_EQ(wipes(), 0);
    EXPECT_EQ(terminal->PersonCount(), 1u);
    EXPECT_TRUE(w->OwedRefills().Empty());
    EXPECT_TRUE(ErrorLog().contains(TTerminalCommands::NotWipedText({})));
    // Once it answers, the refill can be asked for again.
    StartRelay(port);
    ASSERT_TRUE(WaitUntil([&] { return w->ui.RzGlyphStatus2->isEnabled() && !w->Worker().Reconnecting(); }, 60000));
    {
        test::DialogScript answers({"Yes"});
        w->ui.BtSyncDriver->trigger();
        EXPECT_EQ(answers.seen.size(), 1);
    }
    EXPECT_EQ(wipes(), 1);
    EXPECT_TRUE(WaitUntil([&] { return Holds(1); }, 60000));
}

// A session whose refill for one terminal the real server refuses: its
// insert becomes a statement on a table that does not exist.
class TRefusingRefill : public test::TSessionDecorator {
public:
    struct TControl {
        std::atomic<bool> refuse{false};
        std::atomic<int> refused{0};
        QString ip;
    };
    TRefusingRefill(std::unique_ptr<SqlSession> s, std::shared_ptr<TControl> control)
        : TSessionDecorator(std::move(s)), control_(std::move(control)) {}
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override {
        if (control_->refuse && sql.trimmed().startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive) &&
            std::find(params.begin(), params.end(), SqlValue(control_->ip)) != params.end()) {
            ++control_->refused;
            return Session().exec(QStringLiteral("SELECT zv_col FROM zv_refill_refused_here"), {}, timeoutMs);
        }
        return TSessionDecorator::exec(sql, params, timeoutMs);
    }

private:
    std::shared_ptr<TControl> control_;
};

// Terminal A's owed refill refused by the server, again and again: it stays
// with A. Terminal B gets every change at full speed, nothing reconnects, the
// database indicator stays on and the error log says it once.
TEST_P(OwedRefillTest, AnOwedRefillTheServerRefusesStaysWithItsTerminal) {
    const QString kA = QStringLiteral("127.0.0.78");
    auto a = test::TerminalAt(78);
    ASSERT_TRUE(a);
    {
        TZvFaceIntegrationDriver acs(db.kind);
        QString msg;
        bool need = false;
        ASSERT_TRUE(acs.CheckBd(db.server, db.database, {}, db.user, db.password, msg, need));
        ASSERT_TRUE(acs.AddDriver(kA));
    }
    const auto control = std::make_shared<TRefusingRefill::TControl>();
    control->ip = kA;
    const auto opens = std::make_shared<std::atomic<int>>(0);
    w = std::make_unique<TForm1>(Options([control, opens](const SqlConnectParams& p) -> std::unique_ptr<SqlSession> {
        ++*opens;
        return std::make_unique<TRefusingRefill>(SqlOpen(p), control);
    }));
    db.addPerson(101);
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1) && a->PersonCount() == 1; }, 60000));
    QSignalSpy down(&w->Logger(), &TLogger::DatabaseDown);
    const int opened = *opens;
    const qsizetype before = ErrorLog().size();

    // "Обновить" on A: refused by the server; A is owed its refill.
    control->refuse = true;
    int rowA = 0;
    while (w->Grid().RowIp(rowA) != kA)
        ++rowA;
    w->Grid().SetRowChecked(rowA, true);
    {
        test::DialogScript answers({"Yes"});
        w->ui.BtUpdateDriver->trigger();
    }
    EXPECT_EQ(w->OwedRefills().State(kA), TOwedRefills::TState::RefillOwed);
    QElapsedTimer sinceAdded;
    sinceAdded.start();
    for (int id = 102; id <= 107; ++id)
        db.addPerson(id);
    ASSERT_TRUE(WaitUntil([&] { return Holds(7); }, 60000)) << terminal->PersonCount() << " of 7\n"
                                                             << ErrorLog().toStdString();
    Report("B holds 6 new persons while A is refused", sinceAdded.elapsed());
    // The worker asked again, each time later.
    ASSERT_TRUE(WaitUntil([&] { return control->refused >= 3; }, 60000));
    EXPECT_TRUE(w->Grid().CellText(rowA, w->Grid().GridCols.info).contains("zv_refill_refused_here", Qt::CaseInsensitive))
        << w->Grid().CellText(rowA, w->Grid().GridCols.info).toStdString();
    EXPECT_TRUE(w->Status().contains(kA)) << w->Status().toStdString();
    const QStringList lines = ErrorLog().mid(before).split('\n', Qt::SkipEmptyParts);
    EXPECT_LE(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(kA).size(), 1);
    EXPECT_EQ(*opens, opened) << "nothing reconnected";
    EXPECT_EQ(down.size(), 0);
    EXPECT_TRUE(w->ui.RzGlyphStatus2->isEnabled());
    EXPECT_FALSE(ErrorLog().contains(QStringLiteral("Переподключение к базе")));
    EXPECT_EQ(a->PersonCount(), 1u) << "A's queue waits behind its refill";

    // The server takes it again: A is filled by itself.
    control->refuse = false;
    ASSERT_TRUE(WaitUntil([&] { return a->PersonCount() == 7 && db.queued(kA) == 0; }, 60000))
        << a->PersonCount() << " on A\n" << ErrorLog().toStdString();
    EXPECT_TRUE(w->OwedRefills().Empty());
    EXPECT_EQ(Count(ErrorLog(), QStringLiteral("Очередь терминала %1 наполнена заново").arg(kA)), 1);
    EXPECT_FALSE(w->Grid().CellText(rowA, w->Grid().GridCols.info).contains("zv_refill_refused_here", Qt::CaseInsensitive));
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
    // Written as the build before this one wrote it.
    test::WriteAll(TOwedRefills::FileIn(test::PathsIn(tmp).SettingsDir()), "{\"" + kIp.toUtf8() + "\":\"wipe\"}");
    w = std::make_unique<TForm1>(Options(SqlOpen));
    EXPECT_TRUE(ErrorLog().contains(kIp));
    ASSERT_TRUE(Apply(db.password)) << ErrorLog().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Holds(1) && w->OwedRefills().Empty(); }, 60000));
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
    EXPECT_EQ(w->OwedRefills().State(kIp), TOwedRefills::TState::WipePending);
    terminal->SetFault(sim::SimFault::None);
    ASSERT_TRUE(WaitUntil([&] { return Holds(1) && w->OwedRefills().Empty(); }, 60000))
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
