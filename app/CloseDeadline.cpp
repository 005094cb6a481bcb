#include "CloseDeadline.h"

#include "Logger.h"

#include <unistd.h>

#include <cstdio>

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
}

void TCloseDeadline::Arm(const QString& logDir, const QString& lockFile) {
    std::lock_guard l(lock_);
    if (armed_ || disarmed_)
        return;
    armed_ = true;
    due_ = std::chrono::steady_clock::now() + within_;
    // Made here, on the thread that arms it: the deadline's thread only writes a line.
    log_ = std::make_unique<TLogger>(logDir);
    lockFile_ = lockFile.toLocal8Bit();
    thread_ = std::thread([this] { Run(); });
}

bool TCloseDeadline::Armed() const {
    std::lock_guard l(lock_);
    return armed_;
}

QString TCloseDeadline::EndedText(int seconds) {
    return QStringLiteral("Завершение не закончилось за %1 с: программа завершена, не дожидаясь запросов, "
                          "которые ещё не ответили; настройки сохранены")
        .arg(seconds);
}

void TCloseDeadline::Run() {
    std::unique_lock l(lock_);
    if (changed_.wait_until(l, due_, [this] { return disarmed_; }))
        return;
    log_->WriteLog(EndedText(int(within_.count() / 1000)), true);
    if (!lockFile_.isEmpty())
        ::unlink(lockFile_.constData());
    std::fflush(nullptr);
    // Nothing else runs from here: the threads still waiting would only hold the end.
    ::_exit(0);
}

}  // namespace zv
