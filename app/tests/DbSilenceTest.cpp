// The worker on a real database of each engine (PERCo on Firebird, Sigur on
// MariaDB, Bastion-2 on PostgreSQL), its connection running through a relay
// that freezes: the request under way ends within its bound, the status line
// and the error log name the server and the time waited, the database
// indicator goes off, and once the relay passes again the worker reconnects
// and a person added to the ACS meanwhile reaches the terminal. And the main
// window on the frozen relay closes after "Yes" within 15 s, settings saved.
#include "AppTestSupport.h"
#include "DialogScript.h"
#include "KindDbCases.h"
#include "Logger.h"
#include "MainWindow.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "SyncWorker.h"
#include "TcpRelay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <mutex>

using namespace zv;
using namespace zv::testing;
using zv::test::WaitUntil;

namespace {

const QString kIp = QStringLiteral("127.0.0.61");
constexpr int kTimeoutMs = 1000;
constexpr int kGraceMs = 2000;

// What the worker reported, from its threads.
struct TReports {
    std::mutex lock;
    QStringList status;
    std::vector<bool> database;

    bool SaidSilence()
    {
        std::lock_guard g(lock);
        return !status.filter(QStringLiteral("не ответил за")).isEmpty();
    }
    std::optional<bool> LastDatabase()
    {
        std::lock_guard g(lock);
        return database.empty() ? std::nullopt : std::optional<bool>(database.back());
    }
};

using test::TKindCase;
using test::TKindDb;

class DbSilenceTest : public ::testing::TestWithParam<TKindCase> {
protected:
    void SetUp() override
    {
        QString why;
        auto made = GetParam().make(&why);
        if (!made)
            ZV_SKIP_OR_FAIL_NO_SERVER(why);
        db = std::move(*made);
        const TestServer s = TestServerOf(db.engine);
        relay = std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
        ASSERT_TRUE(relay->Listening());
        terminal = test::TerminalAt(61);
        ASSERT_TRUE(terminal);
    }

    // The kind's own connection parameters, through the relay and (`shortBounds`)
    // with short bounds.
    TSqlOpener Opener(bool shortBounds = true) const
    {
        return shortBounds ? test::RelayOpener(relay->Port(), kTimeoutMs, kGraceMs) : test::RelayOpener(relay->Port());
    }

    TKindDb db;
    std::unique_ptr<test::TTcpRelay> relay;
    std::unique_ptr<sim::TerminalSim> terminal;
    QTemporaryDir tmp;
};

TEST_P(DbSilenceTest, TheWorkerReportsASilentServerReconnectsAndCatchesUp)
{
    TLogger log(tmp.path() + "/Logs");
    TIntegrationSettings settings;
    settings.DriverType = db.kind;
    settings.Server = db.server;
    settings.Database = db.database;
    settings.UserName = db.user;
    settings.Password = db.password;
    const auto onError = [&log](const QString& ip, const QString& code, const QString& text) {
        log.LogDbError(ip, code, text);
    };
    TSharedIntegration integration;
    {
        auto integr = settings.NewIntegration(onError, Opener());
        QString msg;
        bool need = false;
        ASSERT_TRUE(settings.CheckBd(*integr, msg, need)) << test::ReadText(log.ErrorLogFile()).toStdString();
        ASSERT_TRUE(integr->BDConfig());
        ASSERT_TRUE(integr->AddDriver(kIp));
        integration.Set(integr);
    }

    // Before the worker: an assertion that ends the test early stops the worker
    // first, and what it reports meanwhile still has a place to go.
    TReports reports;
    TSyncWorker worker(integration, log, Opener());
    QObject::connect(&worker, &TSyncWorker::StatusText, &worker, [&](const QString& t) {
        std::lock_guard g(reports.lock);
        reports.status << t;
    }, Qt::DirectConnection);
    QObject::connect(&worker, &TSyncWorker::DatabaseIndicator, &worker, [&](bool on) {
        std::lock_guard g(reports.lock);
        reports.database.push_back(on);
    }, Qt::DirectConnection);
    worker.SetTerminals({kIp});
    worker.SetTermPass(QStringLiteral("90817263"));
    worker.SetReconnectSettings(settings);
    worker.SetPauses({1, 1, 1});
    worker.Start();

    db.addPerson(101);
    // Every row of the first person applied: a person and its photo can be two
    // changes, and the second one recreates the person on the terminal.
    ASSERT_TRUE(WaitUntil([&] { return terminal->PersonCount() == 1 && db.queued(kIp) == 0; }, 60000));

    relay->Freeze(true);
    QElapsedTimer t;
    t.start();
    db.addPerson(102);
    // The worker's next request waits its bound at most (and the idle pause before it).
    ASSERT_TRUE(WaitUntil([&] { return reports.SaidSilence(); }, 30000));
    EXPECT_LT(t.elapsed(), 1000 + kTimeoutMs + kGraceMs + 8000);
    EXPECT_EQ(reports.LastDatabase(), false);
    const QString said = reports.status.filter(QStringLiteral("не ответил за")).first();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Сервер БД 127.0.0.1:%1 не ответил за 3 с").arg(relay->Port())))
        << said.toStdString();
    EXPECT_TRUE(test::ReadText(log.ErrorLogFile()).contains(said.left(said.indexOf(':', 30))));
    EXPECT_EQ(terminal->PersonCount(), 1u);

    relay->Freeze(false);
    ASSERT_TRUE(WaitUntil([&] { return terminal->PersonCount() == 2; }, 60000));
    EXPECT_EQ(reports.LastDatabase(), true);
    worker.StopAndJoin();
}

// The program's own bounds here: only the close may cut the request short.
TEST_P(DbSilenceTest, YesOnTheCloseBoxEndsTheWindowWithinItsBound)
{
    {
        TZvFaceIntegrationDriver acs(db.kind, Opener(false));
        QString msg;
        bool need = false;
        ASSERT_TRUE(acs.CheckBd(db.server, db.database, {}, db.user, db.password, msg, need));
        ASSERT_TRUE(acs.BDConfig());
        ASSERT_TRUE(acs.AddDriver(kIp));
    }
    TForm1Options o;
    o.paths = test::PathsIn(tmp);
    o.callbackPort = 0;
    o.callbackHost = QStringLiteral("127.0.0.1");
    o.startDelayMs = 3600 * 1000;
    o.pauses = {1, 1, 1};
    o.opener = Opener(false);
    auto w = std::make_unique<TForm1>(o);
    w->show();
    w->BtEditSettClick();
    TSettingsControls& c = w->Controls();
    c.CmbDriverType->setCurrentIndex(int(db.kind));
    w->CmbDriverTypeCloseUp();
    c.EdServer->setText(db.server);
    c.EdBd->setText(db.database);
    c.EdBdLogin->setText(db.user);
    c.EdBdPass->setText(db.password);
    c.CmbLocalIp->setCurrentIndex(c.CmbLocalIp->findText("127.0.0.1"));
    bool applied = false;
    QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { applied = ok; },
                     Qt::SingleShotConnection);
    w->BtSaveSettClick();
    ASSERT_TRUE(applied) << test::ReadText(w->Logger().ErrorLogFile()).toStdString();
    ASSERT_TRUE(w->WorkerRunning());

    relay->Freeze(true);
    // The worker asks the database again after its idle pause, and waits.
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(QFile::remove(test::PathsIn(tmp).SettingsFile()));

    test::DialogScript answers({"Yes"});
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(w->close()) << "the close did not wait for the worker";
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }, 30000));
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_FALSE(w->WorkerRunning());
    EXPECT_TRUE(QFile::exists(test::PathsIn(tmp).SettingsFile())) << "the settings were not saved";
    EXPECT_TRUE(test::ReadText(w->Logger().ProcessLogFile()).contains(TForm1::ClosingWorkerText()));
    w.reset();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DbSilenceTest, ::testing::ValuesIn(test::kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
