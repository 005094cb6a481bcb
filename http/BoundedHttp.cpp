#include "BoundedHttp.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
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
        bool abandoned = false;  // the program's close brought the end forward
    };

    static DeadlineWatch& Instance() {
        // Never destroyed: its thread runs for the life of the process.
        static DeadlineWatch* const watch = new DeadlineWatch;
        return *watch;
    }

    void Add(Entry& e) {
        std::lock_guard lock(FLock);
        if (FClosingBy && *FClosingBy < e.due) {
            e.due = std::max(*FClosingBy, Clock::now());
            e.abandoned = true;
        }
        FEntries.push_back(&e);
        FWake.notify_one();
    }

    // Afterwards the watch no longer touches e (an entry whose deadline has
    // passed is gone already). True when the close cut the exchange short.
    bool Remove(Entry& e) {
        std::lock_guard lock(FLock);
        const auto at = std::find(FEntries.begin(), FEntries.end(), &e);
        if (at != FEntries.end())
            FEntries.erase(at);
        return e.abandoned;
    }

    void BeginClosing(Ms bound) {
        std::lock_guard lock(FLock);
        FClosingBy = Clock::now() + bound;
        for (Entry* e : FEntries)
            if (*FClosingBy < e->due) {
                e->due = *FClosingBy;
                e->abandoned = true;
            }
        FWake.notify_one();
    }

    // The close's bound has passed: an exchange begun now would be cut at once.
    bool PastClosing() {
        std::lock_guard lock(FLock);
        return FClosingBy && *FClosingBy <= Clock::now();
    }

    void EndClosing() {
        std::lock_guard lock(FLock);
        FClosingBy.reset();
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
    std::optional<Clock::time_point> FClosingBy;
};

// Watches one exchange's deadline as long as it lives.
class DeadlineGuard {
public:
    DeadlineGuard(Clock::time_point due, SocketBreaker& sockets) : FEntry{due, &sockets} {
        DeadlineWatch::Instance().Add(FEntry);
    }
    ~DeadlineGuard() { Finish(); }
    // Ends the watch; true when the program's close cut the exchange short.
    bool Finish() { return DeadlineWatch::Instance().Remove(FEntry); }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

private:
    DeadlineWatch::Entry FEntry;
};

// What one exchange has read of its answer. The header block is done once the
// answer's head has been parsed; after it, whatever is read before the next
// body bytes are handed on is framing.
struct ReadBudget {
    bool headDone = false;
    qsizetype headBytes = 0;
    bool inStatusLine = true;  // the head's first line, or one after an interim answer's blank line
    qsizetype lineBytes = 0;   // of the head's current line
    bool lineIsCr = false;     // the current line so far is one carriage return
    qsizetype sinceBody = 0;  // read since body bytes were last handed on
    bool headTooLarge = false;
    bool statusLineTooLong = false;
    bool framingTooLong = false;

    // Follows the head's lines through `n` bytes just read; false once a status
    // line is longer than kMaxStatusLine.
    bool FollowHeadLines(const char* data, ssize_t n) {
        for (ssize_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                // A blank line ends the head or an interim answer: a status line may follow.
                inStatusLine = lineBytes == 0 || lineIsCr;
                lineBytes = 0;
                continue;
            }
            lineIsCr = lineBytes == 0 && data[i] == '\r';
            if (++lineBytes > kMaxStatusLine && inStatusLine) {
                statusLineTooLong = true;
                return false;
            }
        }
        return true;
    }
};

// The answer's stream as the HTTP parser sees it, cut off where the budget ends:
// the parser keeps each line it reads whole, so a peer that sends header lines,
// or one line, or chunk-size digits without end would otherwise fill memory
// until the deadline. A status line is matched by a regular expression that
// recurses once per character, so a long one would exhaust the stack: it is cut
// off far shorter.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(httplib::Stream& inner, ReadBudget& budget) : FInner(inner), FBudget(budget) {}

    bool is_readable() const override { return FInner.is_readable(); }
    bool is_writable() const override { return FInner.is_writable(); }
    ssize_t write(const char* ptr, size_t size) override { return FInner.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { FInner.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { FInner.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return FInner.socket(); }

    ssize_t read(char* ptr, size_t size) override {
        if (!FBudget.headDone) {
            const qsizetype left = kMaxAnswerHead - FBudget.headBytes;
            if (left <= 0) {
                FBudget.headTooLarge = true;
                return -1;
            }
            size = std::min(size, static_cast<size_t>(left));
        } else if (FBudget.sinceBody > kMaxBodyFraming) {
            FBudget.framingTooLong = true;
            return -1;
        }
        const ssize_t n = FInner.read(ptr, size);
        if (n <= 0)
            return n;
        if (FBudget.headDone) {
            FBudget.sinceBody += n;
        } else {
            FBudget.headBytes += n;
            if (!FBudget.FollowHeadLines(ptr, n))
                return -1;
        }
        return n;
    }

private:
    httplib::Stream& FInner;
    ReadBudget& FBudget;
};

// Waits until fd is ready for `events`; false on a time-out or an error.
bool waitReady(int fd, short events, time_t sec, time_t usec) {
    const long long ms = std::max<long long>(static_cast<long long>(sec) * 1000 + usec / 1000, 1);
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (n >= 0 || errno != EINTR)
            return n > 0 && !(p.revents & POLLNVAL);
    }
}

void endpointOf(int fd, bool remote, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    const int got = remote ? ::getpeername(fd, sa, &length) : ::getsockname(fd, sa, &length);
    if (got != 0 ||
        ::getnameinfo(sa, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// The TLS connection that the HTTPS client has set up, read and written with
// the same time-outs as a plain socket.
class TlsStream final : public httplib::Stream {
public:
    TlsStream(int fd, SSL* ssl, time_t readSec, time_t readUsec, time_t writeSec, time_t writeUsec) :
        FFd(fd), FSsl(ssl), FReadSec(readSec), FReadUsec(readUsec), FWriteSec(writeSec), FWriteUsec(writeUsec) {}

    bool is_readable() const override { return waitReady(FFd, POLLIN, FReadSec, FReadUsec); }
    bool is_writable() const override { return waitReady(FFd, POLLOUT, FWriteSec, FWriteUsec); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpointOf(FFd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpointOf(FFd, false, ip, port); }
    socket_t socket() const override { return FFd; }

    ssize_t read(char* ptr, size_t size) override {
        for (;;) {
            if (SSL_pending(FSsl) <= 0 && !is_readable())
                return -1;
            const int n = SSL_read(FSsl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
            if (n >= 0)
                return n;
            // A record without application data (a session ticket): wait for the next one.
            if (!wantsMore(n))
                return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            if (!is_writable())
                return -1;
            const int n = SSL_write(FSsl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
            if (n > 0)
                return n;
            if (!wantsMore(n))
                return -1;
        }
    }

private:
    bool wantsMore(int result) const {
        const int err = SSL_get_error(FSsl, result);
        return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
    }

    int FFd;
    SSL* FSsl;
    time_t FReadSec, FReadUsec, FWriteSec, FWriteUsec;
};

// The HTTP and HTTPS clients with the answer's stream bounded by a budget.
class BoundedClient final : public httplib::ClientImpl {
public:
    BoundedClient(const std::string& host, int port, ReadBudget& budget) : ClientImpl(host, port), FBudget(budget) {}

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
        return httplib::detail::process_client_socket(
            socket.sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [&](httplib::Stream& plain) {
                BoundedStream bounded(plain, FBudget);
                return callback(bounded);
            });
    }

    ReadBudget& FBudget;
};

class BoundedSslClient final : public httplib::SSLClient {
public:
    BoundedSslClient(const std::string& host, int port, ReadBudget& budget) : SSLClient(host, port), FBudget(budget) {}

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override {
        if (!socket.ssl)
            return false;
        TlsStream tls(socket.sock, socket.ssl, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                      write_timeout_usec_);
        BoundedStream bounded(tls, FBudget);
        return callback(bounded);
    }

    ReadBudget& FBudget;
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

void HttpBeginClosing(std::chrono::milliseconds bound) {
    DeadlineWatch::Instance().BeginClosing(bound);
}

void HttpEndClosing() {
    DeadlineWatch::Instance().EndClosing();
}

TBoundedHttpAnswer SendBounded(const TBoundedHttpRequest& rq) noexcept {
    // TLS writes to a socket the peer (or the deadline) has closed must cost an
    // error, not the process.
    static std::once_flag sigpipeOnce;
    std::call_once(sigpipeOnce, [] { std::signal(SIGPIPE, SIG_IGN); });
    try {
        const Clock::time_point start = Clock::now();
        const Clock::time_point begun = rq.begun == Clock::time_point{} ? start : rq.begun;
        // The time the whole exchange took, from its first request on.
        const auto took = [begun] { return std::chrono::duration_cast<Ms>(Clock::now() - begun).count(); };
        if (start >= rq.deadline)
            return failed(TBoundedHttpAnswer::TimedOut,
                          QStringLiteral("no complete answer within %1 ms (the deadline passed before this request)")
                              .arg(took()));
        // Nothing goes out once the close has abandoned the exchanges.
        if (DeadlineWatch::Instance().PastClosing())
            return failed(TBoundedHttpAnswer::TimedOut,
                          QStringLiteral("no complete answer within %1 ms: abandoned, the program is closing")
                              .arg(took()));
        const Ms left = std::chrono::duration_cast<Ms>(rq.deadline - start);
        const Ms connectTimeout = std::min(Ms(std::max(rq.connectTimeoutMs, 1)), left);
        const Ms readTimeout(std::max(rq.readTimeoutMs, 1));

        ReadBudget budget;
        std::unique_ptr<httplib::ClientImpl> cli;
        if (rq.https) {
            auto ssl = std::make_unique<BoundedSslClient>(rq.host, rq.port, budget);
            ssl->enable_server_certificate_verification(false);
            if (!ssl->is_valid())
                return failed(TBoundedHttpAnswer::NoConnection, QStringLiteral("TLS is not available"));
            cli = std::move(ssl);
        } else {
            cli = std::make_unique<BoundedClient>(rq.host, rq.port, budget);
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
        // A body without a length ends where the connection does, and the
        // deadline ends it too: such a body is whole only if the peer closed.
        bool closeDelimited = false;
        req.response_handler = [&](const httplib::Response& r) {
            budget.headDone = true;
            answer.status = r.status;
            answer.location = r.get_header_value("Location");
            closeDelimited = !r.has_header("Content-Length") &&
                             r.get_header_value("Transfer-Encoding").find("chunked") == std::string::npos;
            if (r.get_header_value<uint64_t>("Content-Length") > cap) {
                tooLarge = true;
                return false;
            }
            return true;
        };
        req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
            budget.sinceBody = 0;
            if (static_cast<uint64_t>(answer.body.size()) + n > cap) {
                tooLarge = true;
                return false;
            }
            // Doubling as usual, but never past the cap: the last step would
            // otherwise reserve up to twice the largest answer allowed.
            const qsizetype need = answer.body.size() + static_cast<qsizetype>(n);
            if (need > answer.body.capacity())
                answer.body.reserve(std::min(static_cast<qsizetype>(cap), std::max(need, 2 * answer.body.capacity())));
            answer.body.append(data, static_cast<qsizetype>(n));
            return true;
        };

        SocketBreaker sockets;
        cli->set_socket_options([&sockets](socket_t fd) { sockets.Adopt(fd); });
        httplib::Response res;
        httplib::Error err = httplib::Error::Success;
        bool sent = false;
        bool abandoned = false;
        {
            DeadlineGuard deadline(rq.deadline, sockets);
            sent = cli->send(req, res, err);
            abandoned = deadline.Finish();
        }
        const bool expired = sockets.Broken();
        const auto elapsed = std::chrono::duration_cast<Ms>(Clock::now() - start);

        if (tooLarge) {
            answer.outcome = TBoundedHttpAnswer::TooLarge;
            answer.body.clear();
            answer.error = QStringLiteral("the answer is larger than %1 bytes").arg(rq.maxAnswer);
            return answer;
        }
        if (budget.statusLineTooLong)
            return failed(TBoundedHttpAnswer::StatusLineTooLong,
                          QStringLiteral("the answer's status line is longer than %1 bytes").arg(kMaxStatusLine));
        if (budget.headTooLarge)
            return failed(TBoundedHttpAnswer::HeadTooLarge,
                          QStringLiteral("the answer's header block is larger than %1 bytes").arg(kMaxAnswerHead));
        if (budget.framingTooLong)
            return failed(TBoundedHttpAnswer::FramingTooLong,
                          QStringLiteral("the answer's chunk framing is longer than %1 bytes").arg(kMaxBodyFraming));
        if (sent && err == httplib::Error::Success && !(expired && closeDelimited)) {
            answer.outcome = TBoundedHttpAnswer::Answered;
            answer.status = res.status;
            return answer;
        }
        const QString what = QString::fromStdString(httplib::to_string(err));
        if (expired && abandoned)
            return failed(TBoundedHttpAnswer::TimedOut,
                          QStringLiteral("no complete answer within %1 ms: abandoned, the program is closing")
                              .arg(took()));
        if (expired)
            return failed(TBoundedHttpAnswer::TimedOut, QStringLiteral("no complete answer within %1 ms").arg(took()));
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
