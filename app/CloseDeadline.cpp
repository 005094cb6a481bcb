#include "CloseDeadline.h"

#include "Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zv {

TCloseDeadline::TCloseDeadline(std::chrono::milliseconds within) : within_(within) {}

TCloseDeadline::~TCloseDeadline() {
    {
        std::lock_guard l(lock_);
        disarmed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (errorLog_ >= 0)
        ::close(errorLog_);
}

void TCloseDeadline::Arm(const QString& errorLog, const QString& lockFile) {
    std::lock_guard l(lock_);
    if (armed_ || disarmed_)
        return;
    armed_ = true;
    due_ = std::chrono::steady_clock::now() + within_;
    // Everything the end needs is made here, on the thread that arms it. The
    // line bears the time the deadline is due, when it is written.
    const QDateTime at = QDateTime::currentDateTime().addMSecs(within_.count());
    for (const bool saved : {false, true})
        lines_[saved] = TLogger::FileBytes(TLogger::Line(at, EndedText(int(within_.count() / 1000), saved)));
    QDir().mkpath(QFileInfo(errorLog).path());
    errorLog_ = ::open(QFile::encodeName(errorLog).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    lockFile_ = QFile::encodeName(lockFile);
    thread_ = std::thread([this] { Run(); });
}

bool TCloseDeadline::Armed() const {
    std::lock_guard l(lock_);
    return armed_;
}

void TCloseDeadline::SettingsSaved() {
    settingsSaved_ = true;
}

QString TCloseDeadline::EndedText(int seconds, bool settingsSaved) {
    return QStringLiteral("Завершение не закончилось за %1 с: программа завершена, не дожидаясь запросов, "
                          "которые ещё не ответили; %2")
        .arg(seconds)
        .arg(settingsSaved ? QStringLiteral("настройки сохранены") : QStringLiteral("настройки не сохранены"));
}

void TCloseDeadline::Run() {
    std::unique_lock l(lock_);
    if (changed_.wait_until(l, due_, [this] { return disarmed_; }))
        return;
    // From here on only system calls: another thread may hold any lock of the
    // process (one blocked writing to a stderr nobody reads holds its stream's).
    const QByteArray& line = lines_[settingsSaved_.load()];
    for (qsizetype done = 0; errorLog_ >= 0 && done < line.size();) {
        const ssize_t n = ::write(errorLog_, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    if (!lockFile_.isEmpty())
        ::unlink(lockFile_.constData());
    ::_exit(0);
}

}  // namespace zv
