// The program itself, started as a process: one instance per program file name,
// and a crashed first instance blocks no later start.
#include "AppTestSupport.h"
#include "FirstHinstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

using namespace zv;

namespace {

// Each test gets its own temporary directory holding a copy of the program, so the lock name
// derived from the copy's path is shared by no other program file or test run.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The program is started from this copy; LockName is given the same path, so LockHeld asks
        // about exactly this file.
        program = test::CopyOfProgram(QStringLiteral(ZV_APP_EXE), tmp);
        ASSERT_FALSE(program.isEmpty());
        env = test::ProgramEnvironment(tmp);
    }

    // Every process this test started is killed, including ones that already ended, and each gets
    // up to 5 s to finish.
    void TearDown() override {
        for (auto& p : started) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    // The fixture owns every process through `started`, so TearDown reaches each one; the returned
    // pointer stays valid until the test ends.
    QProcess* Start() {
        started.push_back(std::make_unique<QProcess>());
        QProcess* p = started.back().get();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(tmp.path());
        p->start(program, {});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }

    // Whether some instance holds the lock of this program file.
    bool LockHeld() const {
        // A live instance listens on the local server named by LockName, so a connection within
        // 200 ms means the lock is held; abort drops it at once.
        QLocalSocket s;
        s.connectToServer(TFirstHinstance::LockName(1, program));
        const bool held = s.waitForConnected(200);
        s.abort();
        return held;
    }

    // Polls every 50 ms for up to 15 s; it returns false early once the holder has ended, because
    // a process that exited cannot take the lock later.
    bool WaitForLock(QProcess* holder) const {
        QDeadlineTimer deadline(15000);
        while (!LockHeld()) {
            if (deadline.hasExpired() || holder->state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    QTemporaryDir tmp;
    QString program;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> started;
};

TEST_F(ProgramTest, SecondStartEndsAtOnceAndACrashedFirstBlocksNothing) {
    QProcess* first = Start();
    ASSERT_TRUE(WaitForLock(first));

    QProcess* second = Start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // A crash leaves the lock's socket behind; the next start takes over.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    // SIGKILL gives the first instance no chance to remove its socket; waiting for its end makes
    // sure the third start meets that leftover socket.
    ASSERT_TRUE(first->waitForFinished(5000));
    QProcess* third = Start();
    ASSERT_TRUE(WaitForLock(third));
    QProcess* fourth = Start();
    ASSERT_TRUE(fourth->waitForFinished(10000));
    EXPECT_EQ(fourth->exitCode(), 0);
    EXPECT_EQ(third->state(), QProcess::Running);
}

}  // namespace

// The application object exists before the tests run and for their whole length, so every Qt
// object they create has one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
