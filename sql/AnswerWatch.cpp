#include "AnswerWatch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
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
// A connection that received data this recently is answering.
constexpr long long kAnsweringMs = 1000;
constexpr std::chrono::milliseconds kAnsweringRecheck{250};

}  // namespace

struct TAnswerWatches {
    std::mutex lock;  // also held while a cut runs, so a watch cannot end under it
    std::condition_variable changed;
    std::set<TAnswerWatch*> armed;
    bool stopping = false;
    // While the program closes: the longest any request waits, and until when
    // one that is answering is spared.
    std::optional<Clock::time_point> closingBy;
    Clock::time_point answeringBy;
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

    void BeginClosing(std::chrono::milliseconds bound, std::chrono::milliseconds answering)
    {
        {
            std::lock_guard l(lock);
            const Clock::time_point now = Clock::now();
            closingBy = now + bound;
            answeringBy = now + bound + answering;
            for (TAnswerWatch* w : armed)
                w->deadline_ = std::min(w->deadline_, *closingBy);
        }
        changed.notify_all();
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
                if (w->deadline_ <= now && closingBy && now < answeringBy && w->quietMs_) {
                    const long long quiet = w->quietMs_();
                    if (quiet >= 0 && quiet < kAnsweringMs)
                        w->deadline_ = now + kAnsweringRecheck;
                }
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

TAnswerWatch::TAnswerWatch(std::chrono::milliseconds bound, std::function<void()> cut,
                           std::function<long long()> quietMs)
    : started_(Clock::now()), deadline_(started_ + bound), cutFn_(std::move(cut)), quietMs_(std::move(quietMs))
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    {
        std::lock_guard l(all.lock);
        if (all.closingBy)
            deadline_ = std::min(deadline_, std::max(*all.closingBy, started_));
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

void SqlBeginClosing(std::chrono::milliseconds bound, std::chrono::milliseconds answering)
{
    TAnswerWatches::Instance().BeginClosing(bound, answering);
}

void SqlEndClosing()
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    std::lock_guard l(all.lock);
    all.closingBy.reset();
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

long long SocketQuietMs(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return info.tcpi_last_data_recv;
}

}  // namespace zv
