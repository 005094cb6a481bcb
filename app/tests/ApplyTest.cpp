// Applying the settings while the ACS database keeps it waiting: a host that
// takes the connection and never answers. The window goes on repainting and
// answering, other commands are refused, what is edited meanwhile does not
// change the apply, a close ends it, and a worker that is reconnecting
// meanwhile does not freeze the window either.
#include "AppTestSupport.h"
#include "DialogScript.h"
#include "Form1Handlers.h"
#include "Logger.h"
#include "MainWindow.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "ZvFaceDriverHttpServer.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

using namespace zv;
using zv::test::DialogScript;
using zv::test::PathsIn;
using zv::test::WaitUntil;

namespace {

// A database host on a loopback address of its own, at the port of the kind
// used here (Bastion2, PostgreSQL, 5432): it takes every connection and never
// sends a byte.
class SilentHost {
public:
    SilentHost() {
        for (int n = 201; n < 250 && !server_.isListening(); ++n)
            server_.listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)), 5432);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(&server_);
                ++connections_;
            }
        });
    }
    bool Listening() const { return server_.isListening(); }
    QString Ip() const { return server_.serverAddress().toString(); }
    int Connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

// Counts the ticks of a short timer while `counting` holds.
class Ticks {
public:
    Ticks() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (counting)
                ++count;
        });
        timer_.start(20);
    }
    bool counting = false;
    int count = 0;

private:
    QTimer timer_;
};

class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.Listening()) << "no free loopback address at port 5432"; }

    TForm1Options Options(int startDelayMs = 3600 * 1000) {
        TForm1Options o;
        o.paths = PathsIn(tmp);
        o.callbackPort = 0;
        o.callbackHost = QStringLiteral("127.0.0.1");
        o.startDelayMs = startDelayMs;
        return o;
    }

    // The settings file of a window that connects to the silent host.
    void WriteSilentSettings() {
        auto conf = TSettingsFile::NewConf();
        conf->DriverType = int(TFdDriverType::Fdbast2);
        conf->ServerName = db.Ip();
        conf->BaseName = "PostgreSql";
        conf->Login = "postgres";
        conf->LocAdr = "127.0.0.1";
        TSettingsFile::WriteFile(PathsIn(tmp).SettingsFile(), *conf);
    }

    TIntegrationSettings SilentSettings() const {
        TIntegrationSettings s;
        s.DriverType = TFdDriverType::Fdbast2;
        s.Server = db.Ip();
        s.Database = "PostgreSql";
        s.UserName = "postgres";
        return s;
    }

    SilentHost db;
    QTemporaryDir tmp;
};

TEST_F(ApplyTest, ASilentDatabaseKeepsTheWindowLiveRefusesOtherCommandsAndIgnoresLaterEdits) {
    WriteSilentSettings();
    const QString settingsFile = PathsIn(tmp).SettingsFile();
    const QString settingsBefore = test::ReadText(settingsFile);
    // The start-up timer comes due while the user's apply waits.
    TForm1 w(Options(200));
    w.show();
    int applies = 0;
    std::optional<bool> applied;
    QObject::connect(&w, &TForm1::SettingsApplied, [&](bool ok) {
        ++applies;
        applied = ok;
    });
    const QString edited = tmp.path() + "/edited.db";
    QString statusMeanwhile;
    bool busyMeanwhile = false;
    QTimer::singleShot(300, &w, [&] {
        statusMeanwhile = w.Status();
        busyMeanwhile = w.CommandRunning();
        w.BtSaveSettClick();
        w.ui.BtRestartDriver->trigger();
        // Settings that would connect at once, had the apply read them now.
        w.Controls().CmbDriverType->setCurrentIndex(int(TFdDriverType::FdNone));
        w.Controls().EdBd->setText(edited);
    });
    DialogScript answers({"OK", "OK"});
    Ticks ticks;
    ticks.counting = true;
    w.BtSaveSettClick();
    ticks.counting = false;

    // The connection attempt took its whole bound (seconds); the window
    // handled its timers all along.
    EXPECT_GE(db.Connections(), 1);
    EXPECT_GE(ticks.count, 25);
    EXPECT_EQ(statusMeanwhile, TForm1::ConnectingText());
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_EQ(answers.seen, QStringList(2, "Information: " + TForm1Handlers::BusyText()));

    ASSERT_TRUE(applied.has_value());
    EXPECT_FALSE(*applied);
    // The database's silence, not the settings: tried again after the worker's pause.
    EXPECT_EQ(w.Status(), TForm1::ApplyRetryText(TSyncWorker::TPauses().dbFailure));
    EXPECT_TRUE(w.ApplyRetryPending());
    EXPECT_FALSE(w.WorkerRunning());
    EXPECT_FALSE(QFile::exists(edited));
    ASSERT_NE(w.Integration(), nullptr);
    EXPECT_EQ(w.Integration()->DriverType(), TFdDriverType::Fdbast2);
    EXPECT_TRUE(w.ui.BtEditSett->isEnabled());
    EXPECT_FALSE(w.CommandRunning());
    EXPECT_TRUE(test::ReadText(w.Logger().ErrorLogFile()).contains(db.Ip()));

    // Nothing applies again before the pause has passed.
    const int attempts = db.Connections();
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(applies, 1);
    EXPECT_EQ(db.Connections(), attempts);
    EXPECT_EQ(test::ReadText(settingsFile), settingsBefore) << "the failed apply wrote the settings file";
}

TEST_F(ApplyTest, TheStartUpApplyLeavesTheWindowLiveAndACloseEndsIt) {
    WriteSilentSettings();
    auto w = std::make_unique<TForm1>(Options(100));
    w->show();
    std::optional<bool> applied;
    QObject::connect(w.get(), &TForm1::SettingsApplied, [&](bool ok) { applied = ok; });

    // The start-up apply runs from the timer, so what the user does meanwhile
    // comes from the window's own events.
    Ticks ticks;
    QString statusMeanwhile;
    std::optional<bool> closedAtOnce;
    QString closingStatus;
    DialogScript answers({"Yes"});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (db.Connections() == 0 || closedAtOnce)
            return;
        ticks.counting = true;
        statusMeanwhile = w->Status();
        closedAtOnce = w->close();
        closingStatus = w->Status();
    });
    poll.start(10);
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }, 60000));
    ticks.counting = false;

    EXPECT_EQ(statusMeanwhile, TForm1::ConnectingText());
    ASSERT_TRUE(closedAtOnce.has_value());
    EXPECT_FALSE(*closedAtOnce) << "the close did not wait for the connection attempt";
    // It waits for the connection attempt, and says so in the process log too.
    EXPECT_EQ(closingStatus, TForm1::ClosingApplyConnectText());
    QFile prc(w->Logger().ProcessLogFile());
    ASSERT_TRUE(prc.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(prc.readAll()).contains(TForm1::ClosingApplyConnectText()));
    EXPECT_GE(ticks.count, 25);
    ASSERT_TRUE(applied.has_value());
    EXPECT_FALSE(*applied);
    EXPECT_FALSE(w->WorkerRunning());
    EXPECT_EQ(w->Integration(), nullptr);
    EXPECT_EQ(w->ZvFaceServer(), nullptr);
    EXPECT_EQ(db.Connections(), 1);
    // Nothing of the apply outlives the window.
    w.reset();
}

TEST_F(ApplyTest, AWorkerReconnectingToASilentDatabaseDoesNotFreezeTheApply) {
    TForm1Options o = Options();
    o.pauses = {1, 0, 1};
    TForm1 w(o);
    w.BtSaveSettClick();
    ASSERT_TRUE(w.WorkerRunning());

    // The database goes away under the worker, which then reconnects to a
    // host that never answers.
    w.Worker().SetReconnectSettings(SilentSettings());
    w.Worker().SetTerminals({"127.0.0.1"});
    // Not connected: its next call fails.
    w.SetIntegration(std::make_shared<TZvFaceIntegrationDriver>(TFdDriverType::Fdbast2));
    ASSERT_TRUE(WaitUntil([&] { return db.Connections() > 0; }));

    std::optional<bool> applied;
    QObject::connect(&w, &TForm1::SettingsApplied, [&](bool ok) { applied = ok; });
    Ticks ticks;
    ticks.counting = true;
    w.BtSaveSettClick();
    ticks.counting = false;

    EXPECT_GE(ticks.count, 10);
    ASSERT_TRUE(applied.has_value());
    EXPECT_TRUE(*applied);
    EXPECT_TRUE(w.WorkerRunning());
    // The worker's reconnection ended before the apply put its own object in place.
    ASSERT_NE(w.Integration(), nullptr);
    EXPECT_EQ(w.Integration()->DriverType(), TFdDriverType::FdNone);
    EXPECT_TRUE(w.ui.RzGlyphStatus2->isEnabled());
}

TEST_F(ApplyTest, ACloseWhileTheWorkerReconnectsToASilentDatabaseKeepsTheWindowLive) {
    TForm1Options o = Options();
    o.pauses = {1, 0, 1};
    auto w = std::make_unique<TForm1>(o);
    w->show();
    w->BtSaveSettClick();
    ASSERT_TRUE(w->WorkerRunning());
    w->Worker().SetReconnectSettings(SilentSettings());
    w->Worker().SetTerminals({"127.0.0.1"});
    w->SetIntegration(std::make_shared<TZvFaceIntegrationDriver>(TFdDriverType::Fdbast2));
    ASSERT_TRUE(WaitUntil([&] { return db.Connections() > 0; }));

    // While the close waits, the window answers: another apply is refused.
    QString statusMeanwhile;
    bool busyMeanwhile = false;
    QTimer::singleShot(300, w.get(), [&] {
        statusMeanwhile = w->Status();
        busyMeanwhile = w->CommandRunning();
        w->BtSaveSettClick();
    });
    Ticks ticks;
    ticks.counting = true;
    DialogScript answers({"Yes", "OK"});
    EXPECT_FALSE(w->close());
    EXPECT_EQ(statusMeanwhile, TForm1::ClosingWorkerConnectText());
    QFile prc(w->Logger().ProcessLogFile());
    ASSERT_TRUE(prc.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(prc.readAll()).contains(TForm1::ClosingWorkerConnectText()));
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_EQ(answers.seen.value(1), "Information: " + TForm1Handlers::BusyText());
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }, 60000));
    ticks.counting = false;

    EXPECT_GE(ticks.count, 25);
    EXPECT_FALSE(w->WorkerRunning());
    EXPECT_EQ(w->ZvFaceServer(), nullptr);
    w.reset();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
