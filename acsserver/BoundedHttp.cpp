#include "BoundedHttp.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// A stop can come before the request is under way (and change nothing); it is
// repeated at this interval until the exchange has returned.
constexpr Ms kRestopInterval{20};

// One thread watches the deadlines of all exchanges in progress. When one
// passes, that exchange is stopped from a short-lived thread of its own, since
// stopping waits for a connect or TLS handshake in progress and must not hold
// up the other deadlines.
class DeadlineWatch {
public:
    struct Entry {
        Clock::time_point due;
        std::function<void()> expire;
        bool expired = false;
        bool firing = false;
    };

    static DeadlineWatch& Instance() {
        // Never destroyed: its thread runs for the life of the process.
        static DeadlineWatch* const watch = new DeadlineWatch;
        return *watch;
    }

    void Add(Entry& e) {
        std::lock_guard lock(FLock);
        FEntries.push_back(&e);
        FWake.notify_one();
    }

    // Afterwards e.expire is not running and will not run again.
    void Remove(Entry& e) {
        std::unique_lock lock(FLock);
        FEntries.erase(std::find(FEntries.begin(), FEntries.end(), &e));
        FDone.wait(lock, [&] { return !e.firing; });
    }

    bool Expired(const Entry& e) {
        std::lock_guard lock(FLock);
        return e.expired;
    }

private:
    DeadlineWatch() { std::thread([this] { Run(); }).detach(); }

    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            Entry* next = nullptr;
            for (Entry* e : FEntries)
                if (!e->firing && (!next || e->due < next->due))
                    next = e;
            if (!next) {
                FWake.wait(lock);
                continue;
            }
            // A copy: the entry may be gone when the wait ends.
            if (const Clock::time_point due = next->due; Clock::now() < due) {
                FWake.wait_until(lock, due);
                continue;
            }
            next->expired = true;
            next->firing = true;
            try {
                std::thread([this, next] { Fire(*next); }).detach();
            } catch (const std::system_error&) {
                lock.unlock();
                Fire(*next);
                lock.lock();
            }
        }
    }

    void Fire(Entry& e) {
        e.expire();
        std::lock_guard lock(FLock);
        e.firing = false;
        e.due = Clock::now() + kRestopInterval;
        FDone.notify_all();
        FWake.notify_one();
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::vector<Entry*> FEntries;
};

// Runs `expire` once the deadline has passed, as long as the guard lives.
class DeadlineGuard {
public:
    DeadlineGuard(Clock::time_point due, std::function<void()> expire) {
        FEntry.due = due;
        FEntry.expire = std::move(expire);
        DeadlineWatch::Instance().Add(FEntry);
    }
    ~DeadlineGuard() { DeadlineWatch::Instance().Remove(FEntry); }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;
    bool Expired() const { return DeadlineWatch::Instance().Expired(FEntry); }

private:
    DeadlineWatch::Entry FEntry;
};

template <class Set>
void setTimeout(Ms ms, Set set) {
    const long long v = std::max<long long>(ms.count(), 1);
    set(static_cast<time_t>(v / 1000), static_cast<time_t>(v % 1000) * 1000);
}

TBoundedHttpAnswer failed(TBoundedHttpAnswer::Outcome outcome, const QString& error) {
    TBoundedHttpAnswer a;
    a.outcome = outcome;
    a.error = error;
    return a;
}

bool connectPhase(httplib::Error err) {
    switch (err) {
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
        return true;
    default:
        return false;
    }
}

}  // namespace

TBoundedHttpAnswer SendBounded(const TBoundedHttpRequest& rq) noexcept {
    try {
        const Clock::time_point start = Clock::now();
        if (start >= rq.deadline)
            return failed(TBoundedHttpAnswer::TimedOut, QStringLiteral("the deadline passed before sending"));
        const Ms left = std::chrono::duration_cast<Ms>(rq.deadline - start);
        const Ms connectTimeout = std::min(Ms(std::max(rq.connectTimeoutMs, 1)), left);
        const Ms readTimeout(std::max(rq.readTimeoutMs, 1));

        std::unique_ptr<httplib::ClientImpl> cli;
        if (rq.https) {
            auto ssl = std::make_unique<httplib::SSLClient>(rq.host, rq.port);
            ssl->enable_server_certificate_verification(false);
            if (!ssl->is_valid())
                return failed(TBoundedHttpAnswer::NoConnection, QStringLiteral("TLS is not available"));
            cli = std::move(ssl);
        } else {
            cli = std::make_unique<httplib::ClientImpl>(rq.host, rq.port);
        }
        cli->set_keep_alive(false);
        cli->set_follow_location(false);
        cli->set_url_encode(false);
        setTimeout(connectTimeout, [&](time_t s, time_t us) { cli->set_connection_timeout(s, us); });
        setTimeout(readTimeout, [&](time_t s, time_t us) { cli->set_read_timeout(s, us); });
        setTimeout(readTimeout, [&](time_t s, time_t us) { cli->set_write_timeout(s, us); });

        httplib::Request req;
        req.method = rq.method;
        req.path = rq.target;
        for (const auto& [name, value] : rq.headers)
            req.set_header(name, value);
        if (!rq.contentType.empty()) {
            req.set_header("Content-Type", rq.contentType);
            req.body = rq.body;
        }

        TBoundedHttpAnswer answer;
        const auto cap = static_cast<uint64_t>(std::max<qsizetype>(rq.maxAnswer, 0));
        bool tooLarge = false;
        req.response_handler = [&](const httplib::Response& r) {
            answer.status = r.status;
            answer.location = r.get_header_value("Location");
            if (r.get_header_value<uint64_t>("Content-Length") > cap) {
                tooLarge = true;
                return false;
            }
            return true;
        };
        req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
            if (static_cast<uint64_t>(answer.body.size()) + n > cap) {
                tooLarge = true;
                return false;
            }
            answer.body.append(data, static_cast<qsizetype>(n));
            return true;
        };

        httplib::Response res;
        httplib::Error err = httplib::Error::Success;
        bool sent = false;
        bool expired = false;
        {
            DeadlineGuard deadline(rq.deadline, [&cli] { cli->stop(); });
            sent = cli->send(req, res, err);
            expired = deadline.Expired();
        }
        const auto elapsed = std::chrono::duration_cast<Ms>(Clock::now() - start);

        if (tooLarge) {
            answer.outcome = TBoundedHttpAnswer::TooLarge;
            answer.body.clear();
            answer.error = QStringLiteral("the answer is larger than %1 bytes").arg(rq.maxAnswer);
            return answer;
        }
        if (sent && err == httplib::Error::Success) {
            answer.outcome = TBoundedHttpAnswer::Answered;
            answer.status = res.status;
            return answer;
        }
        const QString what = QString::fromStdString(httplib::to_string(err));
        if (expired)
            return failed(TBoundedHttpAnswer::TimedOut,
                          QStringLiteral("no complete answer within %1 ms").arg((rq.deadline - start) / Ms(1)));
        if (connectPhase(err)) {
            if (err == httplib::Error::ConnectionTimeout || elapsed >= connectTimeout)
                return failed(TBoundedHttpAnswer::TimedOut, QStringLiteral("connect time-out (%1)").arg(what));
            return failed(TBoundedHttpAnswer::NoConnection, what);
        }
        // A read that waited the whole time-out is a time-out, anything else a broken transfer.
        if ((err == httplib::Error::Read || err == httplib::Error::Write) && elapsed >= readTimeout)
            return failed(TBoundedHttpAnswer::TimedOut, QStringLiteral("read time-out (%1)").arg(what));
        return failed(TBoundedHttpAnswer::Broken, what);
    } catch (const std::exception& e) {
        return failed(TBoundedHttpAnswer::NoConnection, QString::fromUtf8(e.what()));
    } catch (...) {
        return failed(TBoundedHttpAnswer::NoConnection, QStringLiteral("unknown failure"));
    }
}

}  // namespace zv
