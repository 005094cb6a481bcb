#include "CloseDeadline.h"
#include "Logger.h"
#include "ZvApplication.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zv;

namespace {

TZvApplication* app = nullptr;

TEST(ZvApplication, ExceptionFromAHandlerIsLoggedAndTheProgramGoesOn) {
    QTemporaryDir tmp;
    TLogger log(tmp.path());
    app->OnException = [&log](const QString& text) { log.WriteLog(text, true); };

    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("кнопка сломалась"); });
    // The signal, not click(): Qt Widgets is built without exception support, so a
    // throw through QAbstractButton::click() would skip its clean-ups.
    QTimer::singleShot(0, &button, [&button] { emit button.clicked(); });
    QTimer::singleShot(0, [] { throw std::logic_error("timer"); });
    bool later = false;
    QTimer::singleShot(20, [&later] {
        later = true;
        QCoreApplication::exit(0);
    });
    EXPECT_EQ(app->exec(), 0);
    EXPECT_TRUE(later);

    QFile f(log.ErrorLogFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(f.readAll());
    EXPECT_EQ(text.count("\r\n"), 2);
    EXPECT_TRUE(text.contains(" std::runtime_error кнопка сломалась\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(" std::logic_error timer\r\n")) << text.toStdString();
    app->OnException = nullptr;
}

TEST(LoggerPanes, LinesFromAnyThreadReachTheirPaneOnTheUiThread) {
    QTemporaryDir tmp;
    TLogger log(tmp.path());
    QPlainTextEdit prc, err;
    log.AttachPanes(&prc, &err);
    std::thread worker([&log] {
        log.WriteLog("from the worker", false);
        log.LogDbError("Ошибка получения драйверов", "ErrBase", "lost");
    });
    worker.join();
    log.WriteLog("from the window", false);
    EXPECT_TRUE(prc.toPlainText().isEmpty());  // panes change only on their own thread's loop
    QCoreApplication::processEvents();
    const QStringList p = prc.toPlainText().split('\n');
    ASSERT_EQ(p.size(), 2);
    EXPECT_TRUE(p[0].endsWith(" from the worker"));
    EXPECT_TRUE(p[1].endsWith(" from the window"));
    EXPECT_TRUE(err.toPlainText().endsWith(" Ошибка получения драйверов: ErrBase lost"));
    EXPECT_EQ(err.toPlainText().count('\n'), 0);
}

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

// A close held past the deadline, in a child process whose stderr is a full
// pipe nobody reads: one thread blocked writing to it holds the stream's lock
// and the main thread waits for that lock too. Its settings saved or not.
void HeldClose(const QString& dir, bool settingsSaved) {
    // Full to the last byte: every further write blocks.
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string page(4096, 'x');
    while (::write(STDERR_FILENO, page.data(), page.size()) > 0) {
    }
    while (::write(STDERR_FILENO, "x", 1) > 0) {
    }
    ::fcntl(STDERR_FILENO, F_SETFL, flags);
    std::thread([] {
        for (;;)
            std::fputs("a line nobody reads\n", stderr);
    }).detach();
    while (::ftrylockfile(stderr) == 0) {
        ::funlockfile(stderr);
        std::this_thread::yield();
    }
    TCloseDeadline deadline(std::chrono::milliseconds(1000));
    deadline.Arm(TLogger(dir).ErrorLogFile(), dir + "/lock");
    if (settingsSaved)
        deadline.SettingsSaved();
    std::fputs("held\n", stderr);
    ADD_FAILURE() << "stderr took a line";
}

// Runs HeldClose(dir, settingsSaved) in a child process with its stderr a pipe
// nobody reads; its exit status, or -1 when it was still running after `bound`.
int RunHeldClose(const QString& dir, bool settingsSaved, std::chrono::milliseconds bound) {
    int nobodyReads[2];
    if (::pipe2(nobodyReads, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, nobodyReads[1], STDERR_FILENO);
    std::vector<std::string> env = {"ZV_HELD_CLOSE=" + dir.toStdString(),
                                    std::string("ZV_HELD_CLOSE_SAVED=") + (settingsSaved ? "1" : "0")};
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(nobodyReads[1]);
    int status = -1;
    if (spawned == 0) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::close(nobodyReads[0]);
    return status;
}

// The process ends with code 0, its last line in the error log saying whether
// the settings were saved, and the single-instance lock's socket file gone.
TEST(CloseDeadline, EndsAHeldCloseWhateverOtherThreadsHold) {
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "settings saved" : "settings not saved");
        QTemporaryDir tmp;
        const QString lock = tmp.path() + "/lock";
        ASSERT_TRUE(QFile(lock).open(QIODevice::WriteOnly));
        // The child's start, its 1 s and room for a loaded machine: a close
        // that waits for the stream never ends at all.
        const int status = RunHeldClose(tmp.path(), saved, std::chrono::seconds(30));
        ASSERT_NE(status, -1) << "the process was still running";
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const QString errors = ReadAll(TLogger(tmp.path()).ErrorLogFile());
        EXPECT_EQ(errors.count("\r\n"), 1) << errors.toStdString();
        EXPECT_TRUE(errors.endsWith(' ' + TCloseDeadline::EndedText(1, saved) + "\r\n")) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(lock));
    }
}

// A close that ends in time leaves no trace of the deadline; one never armed
// does nothing.
TEST(CloseDeadline, AnEndInTimeDisarmsIt) {
    QTemporaryDir tmp;
    const QString lock = tmp.path() + "/lock";
    ASSERT_TRUE(QFile(lock).open(QIODevice::WriteOnly));
    {
        TCloseDeadline unarmed(std::chrono::milliseconds(1));
        // Far away: this process must not end here, however slowly the scope runs.
        TCloseDeadline deadline(std::chrono::hours(1));
        deadline.Arm(TLogger(tmp.path()).ErrorLogFile(), lock);
        EXPECT_TRUE(deadline.Armed());
        EXPECT_FALSE(unarmed.Armed());
    }
    EXPECT_TRUE(ReadAll(TLogger(tmp.path()).ErrorLogFile()).isEmpty());
    EXPECT_TRUE(QFile::exists(lock));
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("ZV_HELD_CLOSE")) {
        HeldClose(QString::fromLocal8Bit(dir), std::getenv("ZV_HELD_CLOSE_SAVED") == std::string("1"));
        return 1;
    }
    TZvApplication a(argc, argv);
    app = &a;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
