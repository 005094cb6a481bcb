// The last resort of the program's close. The close itself is bounded: the
// settings are saved first, every database request and terminal exchange still
// under way is cut after a short grace, and the threads are joined. Should
// anything still hold the process (a client library that waits in a call no
// cut reaches), the deadline ends it with code 0: one line goes to the error
// log, the single-instance lock is released and the process exits at once.
//
// Nothing is lost by it: the settings were written before (atomically), each
// log line reaches its file when it is written, the change queue lives in the
// ACS database and a change leaves it only once its terminal has confirmed it,
// so a change whose request was cut is sent again at the next start; a
// database transaction left open is rolled back by its server when the
// connection drops.
//
// Whatever the other threads hold when it fires (a stdio stream's lock, the
// allocator's, the logger's, Qt's), the end takes none of it: its line is
// written ready-made with write(2) to the error log opened when it was armed,
// the lock's socket file goes with unlink(2), and _exit(2) follows.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zv {

class TCloseDeadline {
public:
    explicit TCloseDeadline(std::chrono::milliseconds within);
    // Disarms it: the process ended in time.
    ~TCloseDeadline();
    TCloseDeadline(const TCloseDeadline&) = delete;
    TCloseDeadline& operator=(const TCloseDeadline&) = delete;

    // The close has begun: the process ends by `within` from now at the latest.
    // `errorLog`: the error log's file; `lockFile`: the single-instance lock's
    // socket file (empty: none). Later calls change nothing.
    void Arm(const QString& errorLog, const QString& lockFile);
    bool Armed() const;

    // The close has written the settings: the line says so from now on.
    void SettingsSaved();

    // The line the error log gets when the deadline ends the process.
    static QString EndedText(int seconds, bool settingsSaved);

private:
    void Run();

    const std::chrono::milliseconds within_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool disarmed_ = false;
    std::chrono::steady_clock::time_point due_;
    std::atomic<bool> settingsSaved_{false};
    int errorLog_ = -1;
    QByteArray lines_[2];  // the error log's line, ready to write: [settingsSaved]
    QByteArray lockFile_;
    std::thread thread_;
};

}  // namespace zv
