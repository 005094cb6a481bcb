/*
 * Checks TLogger: each message becomes one stamped line in the process or the error log file, and
 * the same line goes out through LineWritten. The tests cover many threads writing at once, a log
 * folder that cannot be created or is removed while running, error events and the DatabaseDown
 * signal, panes that keep only the latest lines, messages with line breaks, and how exceptions are
 * written. FileLines and StripStamp read the files back: FileLines splits a file into its
 * CRLF-ended lines, and StripStamp checks the stamp at the start of a line and returns the message
 * after it.
 */
#include "DateTimeText.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zv;

namespace {

// Returns an empty list when the file cannot be opened, for example when nothing was ever written
// to it, so a check for "no lines in the other log" needs no file.
QStringList FileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLocal8Bit(f.readAll());
    // Every write must end with CRLF, so a half-written last line fails here.
    EXPECT_TRUE(text.isEmpty() || text.endsWith("\r\n"));
    QStringList lines = text.split("\r\n");
    // Splitting "a\r\nb\r\n" gives "a", "b" and a trailing empty piece, which is dropped here; an
    // empty file gives one empty piece and so an empty list.
    lines.removeLast();
    return lines;
}

// A line is "<stamp> <message>": the stamp must parse back to a moment of
// the last minute; returns the message.
QString StripStamp(const QString& line) {
    // The stamp is the first blank-separated fields, one more than the format has blanks: a format
    // with one blank takes two fields, the date and the time.
    const int stampBlanks = DateTimeFormat().count(' ');
    const QString stamp = line.section(' ', 0, stampBlanks);
    const QDateTime t = QLocale::system().toDateTime(stamp, DateTimeFormat());
    EXPECT_TRUE(t.isValid()) << line.toStdString();
    EXPECT_LE(qAbs(t.secsTo(QDateTime::currentDateTime())), 60) << line.toStdString();
    // Skipping the stamp and its separating blank leaves "" for a line written from an empty
    // message.
    return line.mid(stamp.size() + 1);
}

// Each test gets a new temporary folder, and the Logs folder inside it does not exist yet, so
// TLogger has to create it.
class LoggerTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir = tmp.path() + "/Logs";
};

TEST_F(LoggerTest, EachCallWritesOneStampedLineToItsFileAndSignal) {
    TLogger log(dir);
    QSignalSpy lines(&log, &TLogger::LineWritten);
    EXPECT_TRUE(log.WriteLog("процесс 1", false));
    EXPECT_TRUE(log.WriteLog("ошибка", true));
    EXPECT_TRUE(log.WriteLog("", false));

    EXPECT_EQ(log.ProcessLogFile(), dir + "/Log_prc.txt");
    EXPECT_EQ(log.ErrorLogFile(), dir + "/Log_err.txt");
    const QStringList prc = FileLines(log.ProcessLogFile());
    const QStringList err = FileLines(log.ErrorLogFile());
    // The first and third calls go to the process log and the second to the error log.
    ASSERT_EQ(prc.size(), 2);
    ASSERT_EQ(err.size(), 1);
    EXPECT_EQ(StripStamp(prc[0]), "процесс 1");
    EXPECT_EQ(StripStamp(err[0]), "ошибка");
    // An empty message still gives the date, the time and the blank.
    EXPECT_TRUE(prc[1].endsWith(' '));
    EXPECT_EQ(StripStamp(prc[1]), "");

    ASSERT_EQ(lines.size(), 3);
    // Each signal's first argument is the exact file line, stamp included, and its second argument
    // is the error flag.
    EXPECT_EQ(lines[0][0].toString(), prc[0]);
    EXPECT_FALSE(lines[0][1].toBool());
    EXPECT_EQ(lines[1][0].toString(), err[0]);
    EXPECT_TRUE(lines[1][1].toBool());
}

TEST_F(LoggerTest, StampIsTheLocalDateAndTimeWithoutZone) {
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 4));
    const QString text = DateTimeText(t);
    // The year may be written with four or two digits, so the check holds whatever the system
    // locale's format is.
    EXPECT_TRUE(text.contains("2024") || text.contains("24")) << text.toStdString();
    EXPECT_TRUE(text.contains(":05:04")) << text.toStdString();
    EXPECT_FALSE(text.endsWith(' '));
    EXPECT_FALSE(text.contains(t.timeZoneAbbreviation())) << text.toStdString();
}

TEST_F(LoggerTest, ManyThreadsWriteWholeLinesInTheSameOrderAsTheSignal) {
    TLogger log(dir);
    QStringList announced;
    QObject::connect(&log, &TLogger::LineWritten, &log,
                     [&](const QString& line, bool) { announced << line; }, Qt::DirectConnection);
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.WriteLog(QString("thread %1 line %2 %3").arg(t).arg(i).arg(QString(60, QChar('x'))), t % 2);
        });
    for (auto& th : threads)
        th.join();

    const QStringList prc = FileLines(log.ProcessLogFile());
    const QStringList err = FileLines(log.ErrorLogFile());
    // 8 threads of 400 lines each: all 3200 lines are there.
    EXPECT_EQ(prc.size() + err.size(), kThreads * kLines);
    static const QRegularExpression whole("^thread (\\d) line (\\d+) x{60}$");
    // Holds the line number expected next from each thread. A thread writes to only one file, so
    // checking each file in order checks that thread's own order.
    std::vector<int> next(kThreads, 0);
    for (const QStringList* file : {&prc, &err})
        for (const QString& line : *file) {
            const auto m = whole.match(StripStamp(line));
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            const int t = m.captured(1).toInt();
            EXPECT_EQ(m.captured(2).toInt(), next[t]++) << "lines of one thread out of order";
        }
    // The pane sees the lines in file order.
    QStringList prcAnnounced;
    // Only process-log lines are compared, keeping the order in which they were announced.
    for (const QString& l : announced)
        if (prc.contains(l))
            prcAnnounced << l;
    EXPECT_EQ(prcAnnounced, prc);
}

TEST_F(LoggerTest, UnwritableFileNeverThrowsAndStillAnnouncesTheLine) {
    // The log folder's place is taken by a file: no log file can be created.
    QFile blocker(dir);
    // A plain file now stands where the log folder should be, so the folder cannot be created.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TLogger log(dir);
    QSignalSpy lines(&log, &TLogger::LineWritten);
    // The write reports failure, and none of the three calls throws; each of them still emits its
    // line.
    EXPECT_FALSE(log.WriteLog("не записано", true));
    log.LogDbError("op", "ErrBase", "text");
    log.LogException(std::runtime_error("boom"));
    EXPECT_EQ(lines.size(), 3);
}

TEST_F(LoggerTest, LogFolderRemovedWhileRunningIsCreatedAgain) {
    TLogger log(dir);
    ASSERT_TRUE(log.WriteLog("first", false));
    ASSERT_TRUE(QDir(dir).removeRecursively());
    // The folder is created again and the log file is new, so it holds only the second line.
    EXPECT_TRUE(log.WriteLog("second", false));
    const QStringList prc = FileLines(log.ProcessLogFile());
    ASSERT_EQ(prc.size(), 1);
    EXPECT_EQ(StripStamp(prc[0]), "second");
}

struct ErrorEventCase {
    bool fromDatabase;  // LogDbError, else LogProcessError
    const char* code;
    bool databaseDown;
};

class LoggerErrorEvents : public LoggerTest, public ::testing::WithParamInterface<ErrorEventCase> {};

// A database error goes to the error log as "<operation>: <code> <text>", and a process error goes
// to the process log as "<address>: <code> <text>".
TEST_P(LoggerErrorEvents, GoToTheirLogAndErrBaseTurnsTheDatabaseOff) {
    const ErrorEventCase c = GetParam();
    TLogger log(dir);
    QSignalSpy down(&log, &TLogger::DatabaseDown);
    if (c.fromDatabase)
        log.LogDbError("Ошибка получения драйверов", c.code, "connection lost");
    else
        log.LogProcessError("10.0.0.5:8090", c.code, "Connect error");

    const QStringList lines = FileLines(c.fromDatabase ? log.ErrorLogFile() : log.ProcessLogFile());
    const QStringList other = FileLines(c.fromDatabase ? log.ProcessLogFile() : log.ErrorLogFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(other.isEmpty());
    const QString expected = c.fromDatabase
                                 ? QString("Ошибка получения драйверов: %1 connection lost").arg(c.code)
                                 : QString("10.0.0.5:8090: %1 Connect error").arg(c.code);
    // Exactly one date and time at the start, then the event's three texts.
    EXPECT_EQ(StripStamp(lines[0]), expected);
    // Only the exact code "ErrBase" turns the database off, from either source; the cases show
    // that the match is case-sensitive.
    EXPECT_EQ(down.size(), c.databaseDown ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerErrorEvents,
                         ::testing::Values(ErrorEventCase{true, "ErrBase", true},
                                           ErrorEventCase{false, "ErrBase", true},
                                           ErrorEventCase{false, "errbase", false},
                                           ErrorEventCase{true, "ERRBASE", false},
                                           ErrorEventCase{false, "-1", false}));

TEST_F(LoggerTest, PanesKeepTheLatestTenThousandLinesAndTheFilesKeepThemAll) {
    TLogger log(dir);
    QPlainTextEdit prc, err;
    log.AttachPanes(&prc, &err);
    // 10037 lines: odd i go to the error pane (5018 lines) and even i go to the process pane (5019
    // lines), so neither pane is past the limit yet.
    constexpr int kLines = 10000 + 37;
    for (int i = 0; i < kLines; ++i)
        log.WriteLog(QString("Connect error %1").arg(i), i % 2);
    // Delivers the queued events so the written lines reach the panes before they are counted.
    QCoreApplication::sendPostedEvents();

    for (QPlainTextEdit* pane : {&prc, &err}) {
        const bool isError = pane == &err;
        // Of its 5018 or 5019 lines, the pane lost none yet.
        EXPECT_EQ(pane->blockCount(), kLines / 2 + (isError ? 0 : 1));
    }
    // With 10000 more process lines the process pane has had 15019; it keeps the last 10000, from
    // kLines through kLines + 9999.
    for (int i = kLines; i < kLines + 10000; ++i)
        log.WriteLog(QString("Connect error %1").arg(i), false);
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(prc.blockCount(), 10000);
    EXPECT_TRUE(prc.document()->firstBlock().text().endsWith(QString(" Connect error %1").arg(kLines)));
    EXPECT_TRUE(prc.document()->lastBlock().text().endsWith(QString(" Connect error %1").arg(kLines + 9999)));
    // The file keeps all 15019 process lines.
    EXPECT_EQ(FileLines(log.ProcessLogFile()).size(), kLines / 2 + 1 + 10000);
    EXPECT_EQ(FileLines(log.ErrorLogFile()).size(), kLines / 2);
}

TEST_F(LoggerTest, AMessageWithLineBreaksIsOneLineInTheFileAndThePane) {
    // Each line break becomes " | ". CRLF counts as one break, and a lone CR, a lone LF, U+2028
    // and U+2029 each count as one. A break at the end leaves a trailing " | ", and two breaks in
    // a row leave an empty piece between them.
    const std::pair<QString, QString> cases[] = {
        {"ISC ERROR CODE:335544721\r\nUnable to complete network request to host \"db\".\r\n"
         "Failed to establish a connection.",
         "ISC ERROR CODE:335544721 | Unable to complete network request to host \"db\". | "
         "Failed to establish a connection."},
        {"a\nb\rc\r\n\r\nd\n", "a | b | c |  | d | "},
        {QString("a") + QChar(0x2029) + "b" + QChar(0x2028) + "c", "a | b | c"},
        {"\n", " | "},
    };
    TLogger log(dir);
    QPlainTextEdit prc, err;
    log.AttachPanes(&prc, &err);
    for (const auto& [message, line] : cases)
        log.LogDbError("Ошибка подключения к БД", "ErrBase", message);
    QCoreApplication::sendPostedEvents();

    const QStringList file = FileLines(log.ErrorLogFile());
    ASSERT_EQ(file.size(), static_cast<qsizetype>(std::size(cases)));
    ASSERT_EQ(err.blockCount(), static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString expected = "Ошибка подключения к БД: ErrBase " + cases[i].second;
        EXPECT_EQ(StripStamp(file[i]), expected);
        // The pane's block is the whole file line, stamp included.
        EXPECT_EQ(err.document()->findBlockByNumber(static_cast<int>(i)).text(), file[i]);
    }
}

// An exception is written as its type name, a blank and its what(); a thrown int has no message,
// which leaves "int ".
TEST_F(LoggerTest, ExceptionIsItsClassNameABlankAndItsMessage) {
    TLogger log(dir);
    log.LogException(std::runtime_error("диск полон"));
    try {
        throw std::out_of_range("index 5");
    } catch (...) {
        log.LogCurrentException();
    }
    try {
        throw 42;
    } catch (...) {
        log.LogCurrentException();
    }
    const QStringList err = FileLines(log.ErrorLogFile());
    ASSERT_EQ(err.size(), 3);
    EXPECT_EQ(StripStamp(err[0]), "std::runtime_error диск полон");
    EXPECT_EQ(StripStamp(err[1]), "std::out_of_range index 5");
    EXPECT_EQ(StripStamp(err[2]), "int ");
}

}  // namespace

int main(int argc, char** argv) {
    // A QApplication, and not only a QCoreApplication, is needed because some tests create
    // QPlainTextEdit widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
