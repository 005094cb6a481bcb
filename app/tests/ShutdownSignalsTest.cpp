// The program itself, started as a process on a real Firebird database (the
// PERCo kind) with a terminal that answers slowly, sent SIGTERM and then, on
// further runs, SIGINT and SIGHUP: each time it closes as its close box does
// after "Yes", without asking. The request under way ends, the database session
// stays open until the program's own close (the client library does not cut
// it at the signal), the settings are saved and the exit code is 0. A signal
// as early as the handlers are in place, before the window exists, is taken
// in order as well.
#include "AppTestSupport.h"
#include "PercoFixture.h"
#include "SettingsFile.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>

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

        auto conf = TSettingsFile::NewConf();
        conf->DriverType = int(TFdDriverType::FdPerco);
        conf->BaseName = db->Database();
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

TEST_F(ProgramSignalTest, EverySignalClosesInOrderWithoutCuttingTheSession) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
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
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(tmp.path());
        process->start(program, {});
        ASSERT_TRUE(process->waitForStarted(5000));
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
