// The program itself, started as a process on a real Firebird database (the
// PERCo kind) with a terminal that answers slowly, sent SIGTERM and then, on
// further runs, SIGINT and SIGHUP: each time it closes as its close box does
// after "Yes", without asking. The request under way is cut after a short while, the database session
// stays open until the program's own close (the client library does not cut
// it at the signal), the settings are saved and the exit code is 0. A signal
// as early as the handlers are in place, before the window exists, is taken
// in order as well. On a display of its own (Xvfb, driven with xdotool), a
// signal while a command asks per ticked terminal ends the command's loop and
// the program without another question.
// And the same through a relay to the database that freezes: the close is bounded.
// With every peer silent at once (the database behind a frozen relay, terminals
// frozen in the middle of their answers), after SIGTERM and after "Yes" on the
// close box, and with a SQL Server kind whose server stops answering after the
// login: the program ends within 15 s with code 0, its settings saved and its
// single-instance lock released, without its last resort. A close during a
// refill says it waits for the database.
#include "AnswerWatch.h"
#include "AppTestSupport.h"
#include "CloseDeadline.h"
#include "DialogScript.h"
#include "FirstHinstance.h"
#include "Form1Handlers.h"
#include "Logger.h"
#include "MainWindow.h"
#include "MsSqlStandIn.h"
#include "PercoFixture.h"
#include "RawTcpPeer.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "TcpRelay.h"
#include "TerminalGrid.h"
#include "TestServers.h"
#include "XDisplay.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>

#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace zv;
using namespace zv::testing;
using P = TPercoFixture;

namespace {

const QString kTerminal = QStringLiteral("127.0.0.41");
// Two more, for the commands that ask per terminal.
const QString kFirst = QStringLiteral("127.0.0.47");
const QString kSecond = QStringLiteral("127.0.0.48");
// What the terminal takes over each request: the close gives the one under way
// a short while, longer than the check below that the session stays meanwhile.
constexpr int kSlowMs = 4000;
// The longest a close may take, whatever the peers do.
constexpr int kCloseBoundMs = 15000;

// The error log holds the last resort's line, whatever it says of the settings.
bool EndedByTheLastResort(const QString& errors) {
    const int seconds = TForm1::kCloseDeadlineMs / 1000;
    return errors.contains(TCloseDeadline::EndedText(seconds, false)) ||
           errors.contains(TCloseDeadline::EndedText(seconds, true));
}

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
        ASSERT_TRUE(test::WaitUntil([&] { return Attachments() >= 1; }, 30000)) << "no session of the program";
        // Written again only by the close.
        ASSERT_TRUE(QFile::remove(settingsFile));

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_EQ(::kill(pid_t(process->processId()), signal), 0);
        // The close waits for the request under way; the session stays meanwhile.
        QThread::msleep(1000);
        EXPECT_EQ(process->state(), QProcess::Running);
        EXPECT_GE(Attachments(), 1) << "the session was cut before the program's own close";

        ASSERT_TRUE(process->waitForFinished(kCloseBoundMs + 10000)) << "still running after the signal";
        EXPECT_LT(sinceSignal.elapsed(), kCloseBoundMs);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were not saved";
        EXPECT_FALSE(EndedByTheLastResort(test::ReadText(tmp.path() + "/Logs/Log_err.txt")))
            << "the last resort ended the process: the request was not cut";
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
    ASSERT_TRUE(test::WaitUntil([&] { return relay.Held() > 0; }, 60000))
        << "the program never asked the frozen database";
    ASSERT_TRUE(QFile::remove(settingsFile));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(pid_t(process->processId()), SIGTERM), 0);
    ASSERT_TRUE(process->waitForFinished(kCloseBoundMs + 10000)) << "still running after the signal";
    EXPECT_LT(sinceSignal.elapsed(), kCloseBoundMs);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were not saved";
    EXPECT_FALSE(EndedByTheLastResort(test::ReadText(tmp.path() + "/Logs/Log_err.txt")))
        << "the last resort ended the process: the database request was not cut";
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
        ASSERT_TRUE(process->waitForFinished(kCloseBoundMs + 10000)) << "still running after the signal";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
}

using test::TXvfb;
using test::XDoTool;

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
            XDoTool(x.Display(), {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "Integration Driver"})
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
            return XDoTool(x.Display(), {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Confirm$"})
                .split('\n', Qt::SkipEmptyParts);
        };
        QStringList question;
        ASSERT_TRUE(test::WaitUntil([&] { return !(question = questions()).isEmpty(); }, 20000))
            << "the first question did not open";

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_EQ(::kill(pid_t(process->processId()), signal), 0);
        QStringList later;
        while (process->state() != QProcess::NotRunning && sinceSignal.elapsed() < kCloseBoundMs + 10000) {
            for (const QString& open : questions())
                if (!question.contains(open) && !later.contains(open))
                    later << open;
            process->waitForFinished(100);
        }
        ASSERT_EQ(process->state(), QProcess::NotRunning) << "still running after the signal";
        EXPECT_LT(sinceSignal.elapsed(), kCloseBoundMs);
        EXPECT_TRUE(later.isEmpty()) << "another question opened: " << later.join(" / ").toStdString() << " after " << question.join(" / ").toStdString();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        // The command's first step on a terminal, deleting all its persons, never went out.
        for (const sim::TerminalSim* t : {first.get(), second.get()})
            for (const sim::SimRequest& r : t->Requests())
                EXPECT_FALSE(r.path == "/person/delete" && r.param("id") == "-1") << "a terminal was synchronised";
    }
}

// Asks the window to close as a window manager's close box does
// (WM_DELETE_WINDOW); false when the display cannot be reached.
bool PressCloseBox(const QString& display, const QString& window) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window.toUInt();
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // A round trip before the connection closes: the server has then handled
    // the event. Closed at once, a busy server may drop the connection with
    // the request still unread.
    xcb_get_input_focus_reply_t* handled = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool sent = handled != nullptr;
    std::free(handled);
    xcb_disconnect(c);
    return sent;
}

// Terminals frozen in the middle of their answer: each reads the request,
// sends the status line, the headers and the first bytes of the body, and
// then nothing until the client gives up. Counts the exchanges held open.
class TStalledTerminals {
public:
    explicit TStalledTerminals(const QStringList& ips) {
        for (const QString& ip : ips) {
            try {
                peers_.push_back(std::make_unique<test::TRawTcpPeer>(
                    [this](test::TRawConnection& c) {
                        if (c.ReadHttpRequest().empty())
                            return;
                        ++asked_;
                        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n"
                                    "{\"success\":tr"))
                            return;
                        ++open_;
                        c.Hold();
                        --open_;
                    },
                    ip.toStdString(), 8090));
            } catch (const std::runtime_error&) {
                ADD_FAILURE() << test::TerminalPortClash(ip.toStdString());
                peers_.clear();
                return;
            }
        }
    }
    bool Listening() const { return !peers_.empty(); }
    int Open() const { return open_; }
    int Asked() const { return asked_; }

private:
    std::atomic<int> open_{0};
    std::atomic<int> asked_{0};
    std::vector<std::unique_ptr<test::TRawTcpPeer>> peers_;
};

// The program on a Firebird database through a relay and with its terminal
// frozen mid-answer; both go silent with a request of the program under way.
class EveryPeerSilentTest : public ProgramSignalTest {
protected:
    void SetUp() override {
        ProgramSignalTest::SetUp();
        if (HasFatalFailure())
            return;
        const TestServer fb = TestServerOf(TestEngine::Firebird);
        relay = std::make_unique<test::TTcpRelay>("127.0.0.1", 0, fb.host.toStdString(), fb.port);
        ASSERT_TRUE(relay->Listening());
        WriteSettings(QStringLiteral("127.0.0.1/%1:%2").arg(relay->Port()).arg(db->Database().section(':', 1)));
        // Several, so that the start-up requests to them, one after another,
        // keep one under way while the worker comes to ask the database; and
        // no other terminal.
        const QStringList ips = {QStringLiteral("127.0.0.84"), QStringLiteral("127.0.0.85"),
                                 QStringLiteral("127.0.0.86"), QStringLiteral("127.0.0.87")};
        {
            TZvFaceIntegrationDriver acs(db->DriverType());
            QString msg;
            bool need = false;
            ASSERT_TRUE(acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need));
            ASSERT_TRUE(acs.DelDriver(kTerminal));
        }
        AddTerminals(ips);
        stalled = std::make_unique<TStalledTerminals>(ips);
        ASSERT_TRUE(stalled->Listening());
    }

    // Started: applied, and then every peer silent with a request under way at each.
    void StartAndSilenceEveryPeer(const QProcessEnvironment& with) {
        ASSERT_TRUE(Start(with));
        ASSERT_TRUE(test::WaitUntil([&] { return stalled->Open() > 0; }, 60000))
            << "the terminal was never asked: " << process->readAllStandardError().toStdString();
        relay->Freeze(true);
        ASSERT_TRUE(test::WaitUntil([&] { return relay->Held() > 0 && stalled->Open() > 0; }, 60000))
            << "no request waits for the frozen database and the terminal at once: held "
            << relay->Held() << " bytes, terminal asked " << stalled->Asked() << " times, "
            << stalled->Open() << " open\n" << test::ReadText(tmp.path() + "/Logs/Log_prc.txt").toStdString()
            << test::ReadText(tmp.path() + "/Logs/Log_err.txt").toStdString();
        // Written again only by the close.
        ASSERT_TRUE(QFile::remove(settingsFile));
        lockFile = QDir::tempPath() + '/' + TFirstHinstance::LockName(1, program);
        ASSERT_TRUE(QFile::exists(lockFile)) << "the program holds no single-instance lock";
    }

    // Ended in time, in order, after the close began (`since`).
    void ExpectClosedInTime(const QElapsedTimer& since, const char* what) {
        ASSERT_TRUE(process->waitForFinished(kCloseBoundMs + 10000)) << "still running after " << what;
        const qint64 took = since.elapsed();
        std::cout << "[ measured ] closed " << took << " ms after " << what << " with every peer silent\n";
        EXPECT_LT(took, kCloseBoundMs);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were not saved";
        EXPECT_FALSE(QFile::exists(lockFile)) << "the single-instance lock was left behind";
        const QString errors = test::ReadText(tmp.path() + "/Logs/Log_err.txt");
        EXPECT_FALSE(EndedByTheLastResort(errors)) << "the last resort ended the process: something was not cut";
    }

    std::unique_ptr<test::TTcpRelay> relay;
    std::unique_ptr<TStalledTerminals> stalled;
    QString lockFile;
};

TEST_F(EveryPeerSilentTest, ASignalEndsTheProgramInTime) {
    StartAndSilenceEveryPeer(env);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(pid_t(process->processId()), SIGTERM), 0);
    ExpectClosedInTime(sinceSignal, "SIGTERM");
}

// The program on a display of its own.
QProcessEnvironment OnDisplay(QProcessEnvironment env, const QString& display) {
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return env;
}

// The program's close box pressed and its question answered "Yes". The
// settings file, removed beforehand, is written again as the close begins:
// `sinceYes` runs from the key press that was taken.
void PressYes(const QString& display, QProcess& process, const QString& settingsFile, QElapsedTimer& sinceYes) {
    ASSERT_FALSE(QFile::exists(settingsFile));
    const QString pid = QString::number(process.processId());
    const QString window =
        XDoTool(display, {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "Integration Driver"})
            .section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    // The X windows of the question (a dialog may have more than one).
    const auto question = [&] {
        return XDoTool(display, {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Confirm$"})
            .split('\n', Qt::SkipEmptyParts);
    };
    ASSERT_TRUE(PressCloseBox(display, window));
    ASSERT_TRUE(test::WaitUntil([&] { return !question().isEmpty(); }, 20000)) << "the close box asked nothing";
    // Enter answers it with its default button, "Yes"; a key that comes before
    // the dialog takes keys is lost, so it is pressed again until one is taken.
    const auto taken = [&] { return QFile::exists(settingsFile) || process.state() == QProcess::NotRunning; };
    for (int press = 0; press < 30 && !taken(); ++press) {
        sinceYes.start();
        for (const QString& window : question())
            XDoTool(display, {"key", "--window", window, "Return"});
        test::WaitUntil(taken, 2000);
    }
    ASSERT_TRUE(taken()) << "the question took no key";
}

TEST_F(EveryPeerSilentTest, YesEndsTheProgramInTime) {
    TXvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no X server could be started";
    StartAndSilenceEveryPeer(OnDisplay(env, x.Display()));
    QElapsedTimer sinceYes;
    PressYes(x.Display(), *process, settingsFile, sinceYes);
    if (HasFatalFailure())
        return;
    ExpectClosedInTime(sinceYes, "Yes");
}

// A SQL Server kind (ITV) whose server goes silent after the login, during
// the start-up check: a signal ends the program in time, the request cut by
// the close rather than waited for to the client library's time-out and its
// attention's.
TEST_F(ProgramSignalTest, ASilentSqlServerHoldsTheCloseNoLongerThanTheBound) {
    test::TMsSqlStandIn server;
    server.SetSilent(true);
    auto conf = TSettingsFile::NewConf();
    conf->DriverType = int(TFdDriverType::FdItv);
    conf->ServerName = server.Server();
    conf->BaseName = QStringLiteral("Intellect");
    conf->Login = QStringLiteral("sa");
    conf->Pass = QStringLiteral("secret");
    conf->LocAdr = QStringLiteral("127.0.0.1");
    TSettingsFile::WriteFile(settingsFile, *conf);

    ASSERT_TRUE(Start(env));
    ASSERT_TRUE(test::WaitUntil([&] { return server.Unanswered() > 0; }, 60000))
        << "the program never asked the SQL Server: " << process->readAllStandardError().toStdString();
    ASSERT_EQ(server.Logins().size(), 1u);
    ASSERT_TRUE(QFile::remove(settingsFile));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(pid_t(process->processId()), SIGTERM), 0);
    ASSERT_TRUE(process->waitForFinished(kCloseBoundMs + 10000)) << "still running after the signal";
    const qint64 took = sinceSignal.elapsed();
    std::cout << "[ measured ] closed " << took << " ms after SIGTERM with the SQL Server silent\n";
    EXPECT_LT(took, kCloseBoundMs);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(settingsFile)) << "the settings were not saved";
    EXPECT_FALSE(EndedByTheLastResort(test::ReadText(tmp.path() + "/Logs/Log_err.txt")))
        << "the last resort ended the process: the SQL Server request was not cut";
}

// The window's "Обновить" waits for a database that has gone silent: the
// close says it waits for the database, not for a terminal, and ends in time.
TEST_F(ProgramSignalTest, TheCloseSaysItWaitsForTheDatabaseDuringARefill) {
    const TestServer fb = TestServerOf(TestEngine::Firebird);
    test::TTcpRelay relay("127.0.0.1", 0, fb.host.toStdString(), fb.port);
    ASSERT_TRUE(relay.Listening());
    TForm1Options o;
    o.paths = test::PathsIn(tmp);
    o.callbackPort = 0;
    o.callbackHost = QStringLiteral("127.0.0.1");
    o.startDelayMs = 3600 * 1000;
    o.opener = [port = relay.Port()](SqlConnectParams p) {
        p.database = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(p.database.section(':', 1));
        return SqlOpen(p);
    };
    auto w = std::make_unique<TForm1>(o);
    w->show();
    w->BtEditSettClick();
    TSettingsControls& c = w->Controls();
    c.CmbDriverType->setCurrentIndex(int(TFdDriverType::FdPerco));
    w->CmbDriverTypeCloseUp();
    c.EdServer->setText(db->Server());
    c.EdBd->setText(db->Database());
    c.EdBdLogin->setText(db->UserName());
    c.EdBdPass->setText(db->Password());
    c.CmbLocalIp->setCurrentIndex(c.CmbLocalIp->findText("127.0.0.1"));
    bool applied = false;
    QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { applied = ok; },
                     Qt::SingleShotConnection);
    w->BtSaveSettClick();
    ASSERT_TRUE(applied) << test::ReadText(w->Logger().ErrorLogFile()).toStdString();
    ASSERT_EQ(w->Grid().rowCount(), 1);
    w->Grid().SetRowChecked(0, true);

    // "Обновить" → Yes, then the close box → Yes once the database holds a request.
    test::DialogScript answers({"Yes", "Yes"});
    relay.Freeze(true);
    QString said;
    QElapsedTimer sinceClose;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sinceClose.isValid() || !w->Handlers().Busy() || relay.Held() == 0 || SqlRequestsUnderWay() == 0)
            return;
        sinceClose.start();
        EXPECT_FALSE(w->close());
        said = w->Status();
    });
    poll.start(10);
    w->ui.BtUpdateDriver->trigger();
    poll.stop();
    ASSERT_TRUE(sinceClose.isValid()) << "the refill never waited for the database";
    EXPECT_EQ(said, TForm1::ClosingDbText());
    ASSERT_TRUE(test::WaitUntil([&] { return !w->isVisible(); }, 30000));
    EXPECT_LT(sinceClose.elapsed(), kCloseBoundMs);
    EXPECT_TRUE(test::ReadText(w->Logger().ProcessLogFile()).contains(TForm1::ClosingDbText()));
    w.reset();
}

// The listeners a port clash names are found.
TEST(TerminalPortClash, NamesTheListenerThatHoldsThePort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::vector<std::string> found = test::ListenersOn(ntohs(a.sin_port));
    ::close(fd);
    EXPECT_EQ(found, std::vector<std::string>{"127.0.0.1"});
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
