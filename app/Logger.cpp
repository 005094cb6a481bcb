#include "Logger.h"

#include "DateTimeText.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

namespace zv {

namespace {

QString Demangle(const char* name) {
    if (!name)
        return QStringLiteral("Exception");
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                   std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : name);
}

const char* const kErrBase = "ErrBase";

// The innermost hold of the calling thread.
thread_local TLogger::THold* tHold = nullptr;

}  // namespace

TLogger::THold::THold(TLogger* log) : log_(log), outer_(tHold) {
    tHold = this;
}

TLogger::THold::~THold() {
    tHold = outer_;
    Release();
}

void TLogger::THold::Release() {
    if (!log_)
        return;
    for (const TEvent& e : std::exchange(events_, {}))
        log_->LogEvent(e.ip, e.code, e.text, true);
}

void TLogger::THold::ReleaseAnswered() {
    if (!log_)
        return;
    for (const TEvent& e : std::exchange(events_, {}))
        log_->LogEvent(e.ip, e.code, e.text, true, false);
}

QString TLogger::OneLine(const QString& msg) {
    // A database's error text often spans lines; each line of a log starts
    // with its date and time, so the breaks become visible separators.
    // The Unicode separators would break a pane's line all the same.
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\r\\x{85}\\x{2028}\\x{2029}]"));
    return QString(msg).replace(breaks, QStringLiteral(" | "));
}

QString TLogger::Line(const QDateTime& at, const QString& msg) {
    return DateTimeText(at) + ' ' + OneLine(msg);
}

QByteArray TLogger::FileBytes(const QString& line) {
    return (line + QStringLiteral("\r\n")).toLocal8Bit();
}

TLogger::TLogger(const QString& logDir, QObject* parent) : QObject(parent), dir_(logDir) {}

QString TLogger::ProcessLogFile() const {
    return dir_ + "/Log_prc.txt";
}

QString TLogger::ErrorLogFile() const {
    return dir_ + "/Log_err.txt";
}

bool TLogger::WriteLog(const QString& msg, bool isError) noexcept {
    try {
        QMutexLocker guard(&lock_);
        const QString line = Line(QDateTime::currentDateTime(), msg);
        emit LineWritten(line, isError);

        QFile f(isError ? ErrorLogFile() : ProcessLogFile());
        // Unbuffered: write()'s count then tells whether the line reached the file.
        constexpr auto mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
        if (!f.open(mode)) {
            // The folder may have been removed while the program runs.
            if (!QDir().mkpath(dir_) || !f.open(mode))
                return false;
        }
        const QByteArray bytes = FileBytes(line);
        return f.write(bytes) == bytes.size();
    } catch (...) {
        return false;
    }
}

void TLogger::LogEvent(const QString& ip, const QString& ErrCode, const QString& ErrStr, bool isError,
                       bool announce) noexcept {
    try {
        WriteLog(ip + ": " + ErrCode + ' ' + ErrStr, isError);
        if (announce && ErrCode == QLatin1String(kErrBase))
            emit DatabaseDown();
    } catch (...) {
    }
}

void TLogger::LogProcessError(const QString& ip, const QString& ErrCode, const QString& ErrStr) noexcept {
    LogEvent(ip, ErrCode, ErrStr, false);
}

void TLogger::LogDbError(const QString& ip, const QString& ErrCode, const QString& ErrStr) noexcept {
    for (THold* h = tHold; h; h = h->outer_) {
        if (h->log_ == this) {
            try {
                h->events_.append({ip, ErrCode, ErrStr});
                return;
            } catch (...) {
                break;
            }
        }
    }
    LogEvent(ip, ErrCode, ErrStr, true);
}

QString TLogger::ExceptionText(const std::exception& e) {
    return Demangle(typeid(e).name()) + ' ' + QString::fromLocal8Bit(e.what());
}

QString TLogger::CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return ExceptionText(e);
    } catch (...) {
        const std::type_info* t = abi::__cxa_current_exception_type();
        return Demangle(t ? t->name() : nullptr) + ' ';
    }
}

void TLogger::LogException(const std::exception& e) noexcept {
    try {
        WriteLog(ExceptionText(e), true);
    } catch (...) {
    }
}

void TLogger::LogCurrentException() noexcept {
    try {
        WriteLog(CurrentExceptionText(), true);
    } catch (...) {
    }
}

void TLogger::AttachPanes(QPlainTextEdit* processPane, QPlainTextEdit* errorPane) {
    // The files keep every line; a pane keeps the latest ones, so that a
    // terminal that stays unreachable for months cannot fill the memory.
    for (QPlainTextEdit* pane : {processPane, errorPane})
        pane->setMaximumBlockCount(kPaneMaxLines);
    QPointer<QPlainTextEdit> prc(processPane), err(errorPane);
    // The context object is the process pane, so the slot runs on its thread.
    connect(
        this, &TLogger::LineWritten, processPane,
        [prc, err](const QString& line, bool isError) {
            QPlainTextEdit* pane = isError ? err.data() : prc.data();
            if (pane)
                pane->appendPlainText(line);
        },
        Qt::QueuedConnection);
}

}  // namespace zv
