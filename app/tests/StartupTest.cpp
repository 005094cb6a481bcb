// The program itself, started as a process: one instance per program file name,
// and a crashed first instance blocks no later start.
#include "FirstHinstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <csignal>

using namespace zv;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // A name of its own, so that no other copy of the program shares the lock.
        program = tmp.path() + "/ZvFace-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZV_APP_EXE), program));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", tmp.path());
        env.insert("XDG_CONFIG_HOME", tmp.path() + "/config");
    }

    void TearDown() override {
        for (auto& p : started) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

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
        QLocalSocket s;
        s.connectToServer(TFirstHinstance::LockName(1, program));
        const bool held = s.waitForConnected(200);
        s.abort();
        return held;
    }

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
    ASSERT_TRUE(first->waitForFinished(5000));
    QProcess* third = Start();
    ASSERT_TRUE(WaitForLock(third));
    QProcess* fourth = Start();
    ASSERT_TRUE(fourth->waitForFinished(10000));
    EXPECT_EQ(fourth->exitCode(), 0);
    EXPECT_EQ(third->state(), QProcess::Running);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
