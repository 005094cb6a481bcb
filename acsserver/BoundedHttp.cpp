#include "BoundedHttp.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The sockets of one exchange, each held by a duplicate descriptor so that the
// deadline can shut them down from another thread at any moment: a shutdown
// wakes whatever waits on the socket (connect, TLS handshake, read, write), and
// the duplicate keeps the descriptor's number from passing to another socket
// while the exchange closes its own.
class SocketBreaker {
public:
    SocketBreaker() = default;
    SocketBreaker(const SocketBreaker&) = delete;
    SocketBreaker& operator=(const SocketBreaker&) = delete;
    ~SocketBreaker() {
        for (const int fd : FDuplicates)
            ::close(fd);
    }

    // Called for every socket the exchange creates, before it connects.
    void Adopt(int fd) {
        std::lock_guard lock(FLock);
        const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (duplicate >= 0)
            FDuplicates.push_back(duplicate);
        // Without a duplicate the socket could not be broken later: it fails now.
        if (FBroken || duplicate < 0)
            ::shutdown(fd, SHUT_RDWR);
    }

    void Break() {
        std::lock_guard lock(FLock);
        FBroken = true;
        for (const int fd : FDuplicates)
            ::shutdown(fd, SHUT_RDWR);
    }

    bool Broken() const {
        std::lock_guard lock(FLock);
        return FBroken;
    }

private:
    mutable std::mutex FLock;
    std::vector<int> FDuplicates;
    bool FBroken = false;
};

// One thread watches the deadlines of all exchanges in progress and breaks the
// sockets of an exchange whose deadline has passed.
class DeadlineWatch {
public:
    struct Entry {
        Clock::time_point due;
        SocketBreaker* sockets = nullptr;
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

    // Afterwards the watch no longer touches e (an entry whose deadline has
    // passed is gone already).
    void Remove(Entry& e) {
        std::lock_guard lock(FLock);
        const auto at = std::find(FEntries.begin(), FEntries.end(), &e);
        if (at != FEntries.end())
            FEntries.erase(at);
    }

private:
    DeadlineWatch() { std::thread([this] { Run(); }).detach(); }

    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            const auto next = std::min_element(FEntries.begin(), FEntries.end(),
                                               [](const Entry* a, const Entry* b) { return a->due < b->due; });
            if (next == FEntries.end()) {
                FWake.wait(lock);
                continue;
            }
            // A copy: the entry may be gone when the wait ends.
            if (const Clock::time_point due = (*next)->due; Clock::now() < due) {
                FWake.wait_until(lock, due);
                continue;
            }
            (*next)->sockets->Break();
            FEntries.erase(next);
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<Entry*> FEntries;
};

// Watches one exchange's deadline as long as it lives.
class DeadlineGuard {
public:
    DeadlineGuard(Clock::time_point due, SocketBreaker& sockets) : FEntry{due, &sockets} {
        DeadlineWatch::Instance().Add(FEntry);
    }
    ~DeadlineGuard() { DeadlineWatch::Instance().Remove(FEntry); }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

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
    // TLS writes to a socket the peer (or the deadline) has closed must cost an
    // error, not the process.
    static std::once_flag sigpipeOnce;
    std::call_once(sigpipeOnce, [] { std::signal(SIGPIPE, SIG_IGN); });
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

        SocketBreaker sockets;
        cli->set_socket_options([&sockets](socket_t fd) { sockets.Adopt(fd); });
        httplib::Response res;
        httplib::Error err = httplib::Error::Success;
        bool sent = false;
        {
            DeadlineGuard deadline(rq.deadline, sockets);
            sent = cli->send(req, res, err);
        }
        const bool expired = sockets.Broken();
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
