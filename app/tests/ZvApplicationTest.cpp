#include "CloseDeadline.h"
#include "Logger.h"
#include "ZvApplication.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <stdexcept>
#include <thread>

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

// A close held past the deadline: the process ends with code 0, its last line
// in the error log and the single-instance lock's socket file gone.
TEST(CloseDeadlineDeathTest, EndsAHeldCloseWithCodeZeroAfterItsLineAndTheLock) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the folder made here
    QTemporaryDir tmp;
    const QString lock = tmp.path() + "/lock";
    ASSERT_TRUE(QFile(lock).open(QIODevice::WriteOnly));
    EXPECT_EXIT(
        {
            TCloseDeadline deadline(std::chrono::milliseconds(1000));
            deadline.Arm(tmp.path(), lock);
            // Whatever holds the close, forever.
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        },
        ::testing::ExitedWithCode(0), "");
    const QString errors = ReadAll(TLogger(tmp.path()).ErrorLogFile());
    EXPECT_TRUE(errors.endsWith(TCloseDeadline::EndedText(1) + "\r\n")) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(lock));
}

// A close that ends in time leaves no trace of the deadline; one never armed
// does nothing.
TEST(CloseDeadline, AnEndInTimeDisarmsIt) {
    QTemporaryDir tmp;
    const QString lock = tmp.path() + "/lock";
    ASSERT_TRUE(QFile(lock).open(QIODevice::WriteOnly));
    {
        TCloseDeadline unarmed(std::chrono::milliseconds(1));
        TCloseDeadline deadline(std::chrono::milliseconds(200));
        deadline.Arm(tmp.path(), lock);
        EXPECT_TRUE(deadline.Armed());
        EXPECT_FALSE(unarmed.Armed());
    }
    EXPECT_FALSE(QFile::exists(TLogger(tmp.path()).ErrorLogFile()));
    EXPECT_TRUE(QFile::exists(lock));
}

}  // namespace

int main(int argc, char** argv) {
    TZvApplication a(argc, argv);
    app = &a;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
