// The two logs of the application: the process log ("Log_prc.txt", failures
// reported by the terminal clients and the callback server) and the error log
// ("Log_err.txt", database failures, exceptions, reconnections). Each line is
// the local date and time, a blank and the message, its line breaks written
// as " | "; the same line goes to the file and, through LineWritten, to the
// window's pane, which keeps the latest kPaneMaxLines lines.
//
// Safe to call from any thread and never throws: a line is formatted, written
// and announced under one lock, so lines stay whole and in the same order in
// the file and the pane. A file that cannot be written loses only the file line.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <exception>

class QPlainTextEdit;

namespace zv {

class TLogger : public QObject {
    Q_OBJECT
public:
    // logDir: the log folder (created when missing at the first line).
    explicit TLogger(const QString& logDir, QObject* parent = nullptr);

    QString ProcessLogFile() const;  // "<logDir>/Log_prc.txt"
    QString ErrorLogFile() const;    // "<logDir>/Log_err.txt"

    // One line to the error log (isError) or to the process log. Returns false
    // when the file line could not be written; the pane line is sent anyway.
    bool WriteLog(const QString& msg, bool isError) noexcept;

    // Error events of the terminal clients and the callback server (process
    // log) and of the integration object (error log): "ip: ErrCode ErrStr".
    // The code "ErrBase" (exact case) also announces DatabaseDown.
    void LogProcessError(const QString& ip, const QString& ErrCode, const QString& ErrStr) noexcept;
    void LogDbError(const QString& ip, const QString& ErrCode, const QString& ErrStr) noexcept;

    // An exception as its class name, a blank and its message (error log).
    void LogException(const std::exception& e) noexcept;
    // The exception being handled now (call inside a catch block).
    void LogCurrentException() noexcept;

    // The lines a pane keeps (the latest).
    static constexpr int kPaneMaxLines = 10000;
    // `msg` with each line break (CR LF, LF, CR, and the Unicode line and
    // paragraph separators) written as " | ".
    static QString OneLine(const QString& msg);
    // A line as the logs write it: the date and time `at`, a blank and `msg`
    // on one line; and its bytes in the file.
    static QString Line(const QDateTime& at, const QString& msg);
    static QByteArray FileBytes(const QString& line);

    // "class-name message" of an exception.
    static QString ExceptionText(const std::exception& e);
    // Same for the exception being handled now, whatever its type.
    static QString CurrentExceptionText();

    // Mirrors the lines into two panes on their own (UI) thread: process lines
    // into `processPane`, error lines into `errorPane`.
    void AttachPanes(QPlainTextEdit* processPane, QPlainTextEdit* errorPane);

    // While it lives, the error events of the integration object that the
    // calling thread reports to `log` (LogDbError) are held back, so that the
    // caller first learns whether they tell of an outage or only of one
    // request the database refused. What is still held at the end goes to the
    // log as it came. A null `log` holds nothing.
    class THold {
    public:
        struct TEvent {
            QString ip;
            QString code;
            QString text;
        };
        explicit THold(TLogger* log);
        ~THold();
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;

        const QList<TEvent>& Events() const { return events_; }
        // Written as they came ("ErrBase" turns the database indicator off).
        void Release();
        // Written without announcing the database down: it answered.
        void ReleaseAnswered();
        // Forgotten (said before).
        void Drop() { events_.clear(); }

    private:
        friend class TLogger;
        TLogger* log_;
        THold* outer_;
        QList<TEvent> events_;
    };

signals:
    // The whole line (date and time, blank, message). Emitted while the logger
    // holds its lock: connect with Qt::QueuedConnection.
    void LineWritten(const QString& line, bool isError);
    // An error event carried the code "ErrBase": the database indicator goes off.
    void DatabaseDown();

private:
    // `announce`: "ErrBase" announces DatabaseDown.
    void LogEvent(const QString& ip, const QString& ErrCode, const QString& ErrStr, bool isError,
                  bool announce = true) noexcept;

    QString dir_;
    QMutex lock_;
};

}  // namespace zv
