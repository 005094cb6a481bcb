// The program itself, started as a process on a real Firebird database (the
// PERCo kind) with a terminal that answers slowly, sent SIGTERM and then, on
// a second run, SIGINT: each time it closes as its close box does after
// "Yes", without asking. The request under way ends, the database session
// stays open until the program's own close (the client library does not cut
// it at the signal), the settings are saved and the exit code is 0. And the
// same through a relay to the database that freezes: the close is bounded.
#include "AppTestSupport.h"
#include "PercoFixture.h"
#include "SettingsFile.h"
#include "TcpRelay.h"
#include "TestServers.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

using namespace zv;
using namespace zv::testing;
using P = TPercoFixture;

namespace {

const QString kTerminal = QStringLiteral("127.0.0.41");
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
        TZvFaceIntegrationDriver acs(db->DriverType());
        QString msg;
        bool need = false;
        ASSERT_TRUE(acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need));
        ASSERT_TRUE(acs.BDConfig());
        ASSERT_TRUE(acs.AddDriver(kTerminal));

        terminal = test::TerminalAt(41);
        ASSERT_TRUE(terminal);
        terminal->SetSlowMs(kSlowMs);
        terminal->SetFault(sim::SimFault::Slow);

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

TEST_F(ProgramSignalTest, SigtermAndSigintCloseInOrderWithoutCuttingTheSession) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        terminal->ClearRequests();
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(tmp.path());
        process->start(program, {});
        ASSERT_TRUE(process->waitForStarted(5000));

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
    terminal->SetFault(sim::SimFault::None);

    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(tmp.path());
    process->start(program, {});
    ASSERT_TRUE(process->waitForStarted(5000));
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
