/*
 * Relays TCP between clients and a target on a single thread (Run), which polls the listener, a
 * wake pipe and both sockets of every joined pair. Each pair holds two TFlows, one per direction,
 * each buffering at most one read until it is written. Other threads reach the loop through
 * atomics (frozen, stop, counters) and through settings guarded by lock_, which the loop copies
 * once per turn; Reset hands the loop a numbered request and waits on a condition variable until
 * it is done. The destructor sets the stop flag, writes a byte to the wake pipe to end the current
 * poll, and joins the thread.
 */
#include "TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <vector>

namespace zv::test {

namespace {

// One read per direction and nothing more until it is written bounds what the relay holds per
// direction at 64 KiB plus any growth from rewrite.
constexpr std::size_t kBufferBytes = 64 * 1024;

// One direction of a joined pair: what was read from `from` and not yet written to `to`.
struct TFlow {
    int from = -1;
    int to = -1;
    // Bytes read from `from` not yet sent to `to`; a flow reads again only once this is empty.
    std::vector<char> pending;
    // Set on end of stream or a hard error; the pair is dropped once this is set and pending is
    // empty.
    bool ended = false;
};

struct TPair {
    TFlow up;    // client to server
    TFlow down;  // server to client
};

// Binding to source with port 0 lets the kernel pick the local port. The connect blocks the relay
// thread; any failure closes the socket and gives -1.
int ConnectTo(const std::string& host, int port, const std::string& source)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Moves what is ready, what is read through `rewrite` where given; marks the
// flow ended once either side has gone.
void Pass(TFlow& f, short fromEvents, short toEvents, const std::function<void(std::string&)>& rewrite = {})
{
    // Writing comes first, so a flow drains before it reads. A partial send erases only the sent
    // prefix; EAGAIN leaves the bytes for the next turn.
    if (!f.pending.empty() && (toEvents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t n = send(f.to, f.pending.data(), f.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            f.pending.erase(f.pending.begin(), f.pending.begin() + n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            f.ended = true;
    }
    // POLLERR and POLLHUP also lead to recv, so that it reports the end. The buffer is sized for a
    // full read, then shrunk to what came.
    if (f.pending.empty() && (fromEvents & (POLLIN | POLLERR | POLLHUP))) {
        f.pending.resize(kBufferBytes);
        const ssize_t n = recv(f.from, f.pending.data(), f.pending.size(), MSG_DONTWAIT);
        if (n > 0) {
            f.pending.resize(static_cast<std::size_t>(n));
            // The rewrite sees each read piece alone, as recv split it, and may change its length:
            // "abc" rewritten to "abcde" sends 5 bytes.
            if (rewrite) {
                std::string piece(f.pending.begin(), f.pending.end());
                rewrite(piece);
                f.pending.assign(piece.begin(), piece.end());
            }
        } else {
            f.pending.clear();
            // 0 is the other side closing; EAGAIN after spurious readiness is not an end.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                f.ended = true;
        }
    }
}

}  // namespace

TTcpRelay::TTcpRelay(const std::string& listenHost, int listenPort, const std::string& targetHost, int targetPort)
    : targetHost_(targetHost), targetPort_(targetPort)
{
    // On any failure here the constructor returns with listener_ -1 and no thread, so Listening()
    // is false.
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(listenPort));
    inet_pton(AF_INET, listenHost.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return;
    }
    socklen_t len = sizeof a;
    // Reads back the port the kernel chose when listenPort is 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = fd;
    thread_ = std::thread([this] { Run(); });
}

TTcpRelay::~TTcpRelay()
{
    stop_ = true;
    // The byte makes the wake pipe readable, ending the loop's poll before its 50 ms timeout.
    if (wakePipe_[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = write(wakePipe_[1], &b, 1);
    }
    // Not joinable when the constructor stopped early.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    for (int fd : wakePipe_)
        if (fd >= 0)
            close(fd);
}

// Each call takes the next request number and waits until the loop has served at least that many;
// callers asking 1 and 2 are both released by one pass that records 2. Without a thread it returns
// at once.
void TTcpRelay::Reset()
{
    std::unique_lock l(lock_);
    const int asked = ++resetsAsked_;
    resetDone_.wait(l, [&] { return resetsDone_ >= asked || !thread_.joinable(); });
}

void TTcpRelay::SetRewrite(std::function<void(std::string&)> rewrite)
{
    std::lock_guard l(lock_);
    rewrite_ = std::move(rewrite);
}

void TTcpRelay::SetSourceAddress(const std::string& address)
{
    std::lock_guard l(lock_);
    sourceAddress_ = address;
}

void TTcpRelay::Run()
{
    std::list<TPair> pairs;
    std::vector<pollfd> fds;
    while (!stop_) {
        // Read once per turn so the poll masks and the skipped Pass calls below agree.
        const bool frozen = frozen_;
        fds.clear();
        // fds[0] is the listener and fds[1] the wake pipe; pair k then has its client socket at 2
        // + 2k and its server socket at 3 + 2k, in list order, which the pass loop below relies
        // on.
        fds.push_back({listener_, POLLIN, 0});
        fds.push_back({wakePipe_[0], POLLIN, 0});
        for (TPair& p : pairs) {
            // Frozen: nothing is read or written, so the peers see silence.
            const short client = frozen ? 0 : static_cast<short>((p.up.pending.empty() ? POLLIN : 0) | (p.down.pending.empty() ? 0 : POLLOUT));
            const short server = frozen ? 0 : static_cast<short>((p.down.pending.empty() ? POLLIN : 0) | (p.up.pending.empty() ? 0 : POLLOUT));
            fds.push_back({p.up.from, client, 0});
            fds.push_back({p.down.from, server, 0});
        }
        // Short turns, so that a freeze or a thaw takes effect at once.
        if (poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR)
            break;
        // Copies taken under the lock, so the rewrite runs without it.
        std::function<void(std::string&)> rewrite;
        std::string source;
        int resets = 0;
        {
            std::lock_guard l(lock_);
            rewrite = rewrite_;
            source = sourceAddress_;
            resets = resetsAsked_;
        }
        // Zero linger on the client socket makes its close send a reset; the server socket closes
        // normally. continue skips accepting this turn; a waiting client is taken on the next.
        if (resets > resetsDone_) {
            for (TPair& p : pairs) {
                const linger abort{1, 0};
                setsockopt(p.up.from, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                close(p.up.from);
                close(p.down.from);
            }
            pairs.clear();
            {
                std::lock_guard l(lock_);
                resetsDone_ = resets;
            }
            resetDone_.notify_all();
            continue;
        }
        // The client is joined only if the target accepts; otherwise it is closed at once and not
        // counted.
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ConnectTo(targetHost_, targetPort_, source);
                if (server < 0) {
                    close(client);
                } else {
                    TPair p;
                    p.up.from = p.down.to = client;
                    p.up.to = p.down.from = server;
                    pairs.push_back(std::move(p));
                    ++accepted_;
                }
            }
        }
        // While frozen: bytes in the kernel's receive queues, read with FIONREAD, plus each flow's
        // buffer; thawed it stays 0.
        long long held = 0;
        if (frozen)
            for (const TPair& p : pairs)
                for (const TFlow* f : {&p.up, &p.down}) {
                    int unread = 0;
                    if (ioctl(f->from, FIONREAD, &unread) == 0)
                        held += unread;
                    held += static_cast<long long>(f->pending.size());
                }
        held_ = held;
        std::size_t i = 2;
        for (auto it = pairs.begin(); it != pairs.end(); i += 2) {
            TPair& p = *it;
            // A pair accepted this turn lies past fds and is skipped until the next poll.
            if (!frozen && i + 1 < fds.size()) {
                // Up reads the client's events and writes on the server's; only it takes the
                // rewrite. Down is the mirror image.
                Pass(p.up, fds[i].revents, fds[i + 1].revents, rewrite);
                Pass(p.down, fds[i + 1].revents, fds[i].revents);
            }
            // One finished direction ends the pair; both sockets close, and bytes still pending
            // the other way are dropped.
            if ((p.up.ended && p.up.pending.empty()) || (p.down.ended && p.down.pending.empty())) {
                close(p.up.from);
                close(p.down.from);
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // On stop, every remaining pair is closed normally.
    for (TPair& p : pairs) {
        close(p.up.from);
        close(p.down.from);
    }
}

}  // namespace zv::test
