#include "AnswerWatch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepIdleSec = 15;
constexpr int kKeepIntervalSec = 5;
constexpr int kKeepCount = 3;
// Data sent and not acknowledged for this long ends the connection.
constexpr unsigned kUnackedMs = 30000;

}  // namespace

struct TAnswerWatches {
    std::mutex lock;  // also held while a cut runs, so a watch cannot end under it
    std::condition_variable changed;
    std::set<TAnswerWatch*> armed;
    bool stopping = false;
    std::thread thread;

    TAnswerWatches() : thread([this] { Run(); }) {}
    ~TAnswerWatches()
    {
        {
            std::lock_guard l(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    static TAnswerWatches& Instance()
    {
        static TAnswerWatches watches;
        return watches;
    }

    static void CutLocked(TAnswerWatch* w)
    {
        if (w->cut_.exchange(true))
            return;
        w->tookMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w->started_).count();
        if (w->cutFn_)
            w->cutFn_();
    }

    void Run()
    {
        std::unique_lock l(lock);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (TAnswerWatch* w : armed) {
                if (w->cut_)
                    continue;
                if (w->deadline_ <= now)
                    CutLocked(w);
                else
                    next = std::min(next, w->deadline_);
            }
            if (next == Clock::time_point::max())
                changed.wait(l);
            else
                changed.wait_until(l, next);
        }
    }
};

TAnswerWatch::TAnswerWatch(std::chrono::milliseconds bound, std::function<void()> cut)
    : started_(Clock::now()), deadline_(started_ + bound), cutFn_(std::move(cut))
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    {
        std::lock_guard l(all.lock);
        all.armed.insert(this);
    }
    all.changed.notify_all();
}

TAnswerWatch::~TAnswerWatch()
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    std::lock_guard l(all.lock);
    all.armed.erase(this);
}

int TAnswerWatch::Seconds() const
{
    long long ms = tookMs_.load();
    if (ms < 0)
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return static_cast<int>(ms / 1000);
}

void SqlAbandonRequests()
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    std::lock_guard l(all.lock);
    for (TAnswerWatch* w : all.armed)
        TAnswerWatches::CutLocked(w);
}

int SqlRequestsUnderWay()
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    std::lock_guard l(all.lock);
    return static_cast<int>(all.armed.size());
}

QString NoAnswerText(const QString& server, int seconds, const QString& engineText)
{
    QString text = QStringLiteral("Сервер БД %1 не ответил за %2 с, запрос прерван, соединение будет открыто заново")
                       .arg(server)
                       .arg(seconds);
    if (!engineText.isEmpty())
        text += QStringLiteral(": ") + engineText;
    return text;
}

void SetSocketAliveChecks(int fd)
{
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSec, sizeof kKeepIdleSec);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSec, sizeof kKeepIntervalSec);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnackedMs, sizeof kUnackedMs);
}

}  // namespace zv
