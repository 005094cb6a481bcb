#include "AnswerWatch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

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
    // Guards the armed watches and their deadlines. A cut never runs under it:
    // a cut that blocks would otherwise hold every request of the process.
    std::mutex lock;
    std::condition_variable changed;   // wakes the watch thread
    std::condition_variable cutEnded;  // wakes a watch's end waiting for its cut under way
    std::set<TAnswerWatch*> armed;
    bool stopping = false;
    // When the watch thread wakes next; min() while it is awake (it looks at
    // every watch before it sleeps again). A new watch wakes it only when its
    // deadline comes earlier, so a statement costs no wake-up of its own.
    Clock::time_point sleepsUntil = Clock::time_point::min();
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

    // Takes a watch to be cut, once: under the lock. Its end then waits until
    // the cut has run, so the cut may use what the watch's owner holds.
    static bool TakeLocked(TAnswerWatch* w, std::vector<TAnswerWatch*>& toCut)
    {
        if (w->cut_.exchange(true))
            return false;
        w->tookMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w->started_).count();
        w->cutting_ = true;
        toCut.push_back(w);
        return true;
    }

    // Runs the cuts taken; the lock is held on entry and on return, not in between.
    void CutUnlocked(std::unique_lock<std::mutex>& l, const std::vector<TAnswerWatch*>& toCut)
    {
        if (toCut.empty())
            return;
        l.unlock();
        for (TAnswerWatch* w : toCut)
            if (w->cutFn_)
                w->cutFn_();
        l.lock();
        for (TAnswerWatch* w : toCut)
            w->cutting_ = false;
        cutEnded.notify_all();
    }

    void Run()
    {
        std::unique_lock l(lock);
        std::vector<TAnswerWatch*> toCut;
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            toCut.clear();
            for (TAnswerWatch* w : armed) {
                if (w->cut_)
                    continue;
                if (w->deadline_ <= now && closingBy && now < answeringBy && w->quietMs_) {
                    const long long quiet = w->quietMs_();
                    if (quiet >= 0 && quiet < kAnsweringMs)
                        w->deadline_ = now + kAnsweringRecheck;
                }
                if (w->deadline_ <= now)
                    TakeLocked(w, toCut);
                else
                    next = std::min(next, w->deadline_);
            }
            if (!toCut.empty()) {
                CutUnlocked(l, toCut);
                continue;  // watches may have come and gone meanwhile
            }
            sleepsUntil = next;
            if (next == Clock::time_point::max())
                changed.wait(l);
            else
                changed.wait_until(l, next);
            sleepsUntil = Clock::time_point::min();
        }
    }
};

TAnswerWatch::TAnswerWatch(std::chrono::milliseconds bound, std::function<void()> cut,
                           std::function<long long()> quietMs)
    : started_(Clock::now()), deadline_(started_ + bound), cutFn_(std::move(cut)), quietMs_(std::move(quietMs))
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    bool earlier = false;
    {
        std::lock_guard l(all.lock);
        if (all.closingBy)
            deadline_ = std::min(deadline_, std::max(*all.closingBy, started_));
        all.armed.insert(this);
        earlier = deadline_ < all.sleepsUntil;
    }
    if (earlier)
        all.changed.notify_all();
}

TAnswerWatch::~TAnswerWatch()
{
    TAnswerWatches& all = TAnswerWatches::Instance();
    std::unique_lock l(all.lock);
    all.armed.erase(this);
    all.cutEnded.wait(l, [this] { return !cutting_; });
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
    std::unique_lock l(all.lock);
    std::vector<TAnswerWatch*> toCut;
    for (TAnswerWatch* w : all.armed)
        TAnswerWatches::TakeLocked(w, toCut);
    all.CutUnlocked(l, toCut);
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
