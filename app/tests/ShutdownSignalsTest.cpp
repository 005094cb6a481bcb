// The program itself, started as a process on a real Firebird database (the
// PERCo kind) with a terminal that answers slowly, sent SIGTERM and then, on
// further runs, SIGINT and SIGHUP: each time it closes as its close box does
// after "Yes", without asking. The request under way ends, the database session
// stays open until the program's own close (the client library does not cut
// it at the signal), the settings are saved and the exit code is 0. A signal
// as early as the handlers are in place, before the window exists, is taken
// in order as well. On a display of its own (Xvfb, driven with xdotool), a
// signal while a command asks per ticked terminal ends the command's loop and
// the program without another question.
// And the same through a relay to the database that freezes: the close is bounded.
#include "AppTestSupport.h"
#include "MainWindow.h"
#include "PercoFixture.h"
#include "SettingsFile.h"
#include "TcpRelay.h"
#include "TestServers.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>

#include <csignal>
#include <cstring>

using namespace zv;
using namespace zv::testing;
using P = TPercoFixture;

namespace {

const QString kTerminal = QStringLiteral("127.0.0.41");
// Two more, for the commands that ask per terminal.
const QString kFirst = QStringLiteral("127.0.0.47");
const QString kSecond = QStringLiteral("127.0.0.48");
// What the terminal takes over each request: a close waits for the one under way.
constexpr int kSlowMs = 4000;
// The longest a close waits: the window's request under way (8 s to connect,
// 8 s to read) and a margin.
constexpr int kCloseBoundMs = 20000;
// The longest a close may take whatever the database does.
constexpr int kSilentCloseBoundMs = 15000;

class ProgramSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ZV_PERCO_DATABASE(db, TPercoSchema::PortraitTable, true);
        // The service tables and the terminal are in place before the program starts.
        AddTerminals({kTerminal});

        program = test::CopyOfProgram(QStringLiteral(ZV_APP_EXE), tmp);
        ASSERT_FALSE(program.isEmpty());
        env = test::ProgramEnvironment(tmp);
        settingsFile = tmp.path() + "/config/ZvFaceIntegrationDriver/Config.zvf";

        WriteSettings(db->Database());
    }

    void WriteSettings(const QString& database) {
        auto conf = TSettingsFile::NewConf();
        conf->DriverType = int(TFdDriverType::FdPerco);
        conf->BaseName = database;
        conf->Login = db->UserName();
        conf->Pass = db->Password();
        conf->LocAdr = "127.0.0.1";
        TSettingsFile::WriteFile(settingsFile, *conf);
    }

    void TearDown() override {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    void AddTerminals(const QStringList& ips) {
        TZvFaceIntegrationDriver acs(db->DriverType());
        QString msg;
        bool need = false;
        ASSERT_TRUE(acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need));
        ASSERT_TRUE(acs.BDConfig());
        for (const QString& ip : ips)
            ASSERT_TRUE(acs.AddDriver(ip));
    }

    // Starts the program anew in its folder; false when it did not start.
    bool Start(const QProcessEnvironment& with) {
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(with);
        process->setWorkingDirectory(tmp.path());
        process->start(program, {});
        return process->waitForStarted(5000);
    }

    // Attachments of the program's process to the database.
    int Attachments() {
        const SqlResult r =
            db->Sql().exec(QStringLiteral("select count(*) from mon$attachments where mon$remote_pid = :pid"),
                           {SqlValue(qint64(process->processId()))});
        return r.rows.empty() ? -1 : int(SqlToInt64(r.rows[0][0]));
    }

    QTemporaryDir tmp;
    std::unique_ptr<P> db;
    std::unique_ptr<sim::TerminalSim> terminal;
    QString program;
    QString settingsFile;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> process;
};

TEST_F(ProgramSignalTest, EverySignalClosesInOrderWithoutCuttingTheSession) {
    terminal = test::TerminalAt(41);
    ASSERT_TRUE(terminal);
    terminal->SetSlowMs(kSlowMs);
    terminal->SetFault(sim::SimFault::Slow);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        terminal->ClearRequests();
        ASSERT_TRUE(Start(env));

        // Applied: connected, and the first request to the terminal under way.
        ASSERT_TRUE(test::WaitUntil([&] { return terminal->RequestCount() > 0; }, 60000))
            << process->readAllStandardError().toStdString();
        ASSERT_GE(Attachments(), 1);
        // Written again only by the close.
        ASSERT_TRUE(QFile::remove(settingsFile));

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_EQ(::kill(pid_t(process->processId()), signal), 0);
        // The close waits for the request under way; the session stays meanwhile.
        QThread::msleep(1000);
        EXPECT_EQ(process->state(), QProcess::Running);
        EXPECT_GE(Attachments(), 1) << "the session was cut before the program's own close";

        ASSERT_TRUE(process->waitForFinished(kCloseBoundMs)) << "still running after the signal";
        EXPECT_LT(sinceSignal.elapsed(), kCloseBoundMs);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were not saved";
        EXPECT_EQ(Attachments(), 0);
    }
}

// The program's database connection runs through a relay that then freezes
// while the worker waits for the database: a signal still ends the program
// within 15 s, in order, and the settings are saved.
TEST_F(ProgramSignalTest, ASilentDatabaseHoldsTheCloseOnASignalNoLongerThanTheBound) {
    const TestServer fb = TestServerOf(TestEngine::Firebird);
    test::TTcpRelay relay("127.0.0.1", 0, fb.host.toStdString(), fb.port);
    ASSERT_TRUE(relay.Listening());
    WriteSettings(QStringLiteral("127.0.0.1/%1:%2").arg(relay.Port()).arg(db->Database().section(':', 1)));
    terminal = test::TerminalAt(41);
    ASSERT_TRUE(terminal);

    ASSERT_TRUE(Start(env));
    ASSERT_TRUE(test::WaitUntil([&] { return terminal->RequestCount() > 0; }, 60000))
        << process->readAllStandardError().toStdString();
    ASSERT_GE(Attachments(), 1);

    relay.Freeze(true);
    // The worker asks the database again after its idle pause, and waits.
    QThread::msleep(7000);
    ASSERT_TRUE(QFile::remove(settingsFile));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(pid_t(process->processId()), SIGTERM), 0);
    ASSERT_TRUE(process->waitForFinished(kSilentCloseBoundMs + 5000)) << "still running after the signal";
    EXPECT_LT(sinceSignal.elapsed(), kSilentCloseBoundMs);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were not saved";
}

// The signals the process catches, from /proc (SigCgt); 0 when unreadable.
quint64 CaughtSignals(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return 0;
}

TEST_F(ProgramSignalTest, ASignalAsSoonAsTheHandlersAreInPlaceClosesInOrder) {
    constexpr quint64 kHandled = 1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGHUP - 1);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_TRUE(Start(env));
        QElapsedTimer waited;
        waited.start();
        while ((CaughtSignals(process->processId()) & kHandled) != kHandled && waited.elapsed() < 30000)
            QThread::usleep(50);
        ASSERT_EQ(CaughtSignals(process->processId()) & kHandled, kHandled);
        ASSERT_EQ(::kill(pid_t(process->processId()), signal), 0);
        ASSERT_TRUE(process->waitForFinished(kCloseBoundMs)) << "still running after the signal";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
}

// An X server of its own on a free display number, for as long as the object lives.
class TXvfb {
public:
    TXvfb() {
        for (int n = 90 + int(::getpid() % 50); n < 400; n += 7) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            server_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), "-screen", "0", "1600x1000x24",
                                                   "-nolisten", "tcp"});
            if (!server_.waitForStarted(5000))
                return;
            if (test::WaitUntil([&] { return QFile::exists(socket) || server_.state() == QProcess::NotRunning; },
                                10000) &&
                server_.state() == QProcess::Running) {
                display_ = QStringLiteral(":%1").arg(n);
                return;
            }
            server_.waitForFinished(2000);
        }
    }
    ~TXvfb() {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    // Empty when none could be started.
    const QString& Display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

// What xdotool prints, or empty when it fails.
QString XDoTool(const QString& display, const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// On a display, two terminals ticked and "Синхронизировать" pressed: the
// question for the first terminal is open when the signal comes. The program
// ends in time with code 0, and the second terminal's question never opens.
TEST_F(ProgramSignalTest, OnADisplayASignalEndsTheQuestionLoopAndTheProgram) {
    TXvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no X server could be started";
    AddTerminals({kFirst, kSecond});
    auto first = test::TerminalAt(47);
    auto second = test::TerminalAt(48);
    ASSERT_TRUE(first && second);

    // Where the two tool bar buttons are in the window: the program's own
    // window, built here by the same code.
    QPoint checkAll;
    QPoint synchronise;
    {
        QTemporaryDir here;
        TForm1Options o;
        o.paths = test::PathsIn(here);
        o.callbackPort = 0;
        o.callbackHost = QStringLiteral("127.0.0.1");
        o.startDelayMs = 3600 * 1000;
        TForm1 w(o);
        w.show();
        const auto centre = [&w](QAction* a) {
            QWidget* b = w.ui.RzToolbar1->widgetForAction(a);
            return b->mapTo(&w, b->rect().center());
        };
        checkAll = centre(w.ui.BtChackAll);
        synchronise = centre(w.ui.BtSyncDriver);
    }

    QProcessEnvironment onDisplay = env;
    onDisplay.insert("QT_QPA_PLATFORM", "xcb");
    onDisplay.insert("DISPLAY", x.Display());
    // A display of its own has no desktop session: no session bus to look for
    // (the D-Bus library keeps what a failed look-up allocated).
    onDisplay.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        first->ClearRequests();
        second->ClearRequests();
        ASSERT_TRUE(Start(onDisplay));
        const QString pid = QString::number(process->processId());

        // Applied: both rows in the grid and the start-up requests answered.
        ASSERT_TRUE(test::WaitUntil([&] { return first->RequestCount() > 0 && second->RequestCount() > 0; }, 60000))
            << process->readAllStandardError().toStdString();
        QThread::msleep(1500);
        const QString window =
            XDoTool(x.Display(), {"search", "--onlyvisible", "--pid", pid, "--name", "Integration Driver"})
                .section('\n', 0, 0);
        ASSERT_FALSE(window.isEmpty());
        const auto click = [&](QPoint at) {
            XDoTool(x.Display(), {"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()),
                                  "click", "1"});
        };
        click(checkAll);
        click(synchronise);

        // The X windows of the open questions (a dialog may have more than one).
        const auto questions = [&] {
            return XDoTool(x.Display(), {"search", "--onlyvisible", "--pid", pid, "--name", "^Confirm$"})
                .split('\n', Qt::SkipEmptyParts);
        };
        QStringList question;
        ASSERT_TRUE(test::WaitUntil([&] { return !(question = questions()).isEmpty(); }, 20000))
            << "the first question did not open";

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_EQ(::kill(pid_t(process->processId()), signal), 0);
        QStringList later;
        while (process->state() != QProcess::NotRunning && sinceSignal.elapsed() < 15000) {
            for (const QString& open : questions())
                if (!question.contains(open) && !later.contains(open))
                    later << open;
            process->waitForFinished(100);
        }
        ASSERT_EQ(process->state(), QProcess::NotRunning) << "still running 15 s after the signal";
        EXPECT_TRUE(later.isEmpty()) << "another question opened: " << later.join(" / ").toStdString() << " after " << question.join(" / ").toStdString();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        // The command's first step on a terminal, deleting all its persons, never went out.
        for (const sim::TerminalSim* t : {first.get(), second.get()})
            for (const sim::SimRequest& r : t->Requests())
                EXPECT_FALSE(r.path == "/person/delete" && r.param("id") == "-1") << "a terminal was synchronised";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The one test that needs the window's geometry builds it off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
