/*
 * Implements a loopback TCP listener that hands each accepted socket to a scripted handler on a
 * thread of its own, the read and write helpers those handlers use, and two ways of measuring
 * resident memory. The constructor binds and listens, then starts AcceptLoop, which polls the
 * listener and starts one thread per connection with a TRawConnection that shares the peer's
 * stopping flag and byte counter. Every wait runs through waitFor in 20 ms poll slices, so setting
 * the stopping flag in the destructor releases every thread. The destructor joins the accept
 * thread before the connection threads, so the list is no longer growing while it is walked.
 */
#include "RawTcpPeer.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zv::test {

namespace {

constexpr int kPollMs = 20;

// Waits for `events` on fd; false when the peer is stopping first.
bool waitFor(int fd, short events, const std::atomic<bool>& stopping) {
    // Polls in short slices so that a stop request is seen within one slice even when the
    // descriptor never becomes ready; a timeout just loops.
    while (!stopping) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, kPollMs);
        if (n > 0)
            return true;
        // An interrupted poll is retried; any other poll error gives false, like a stop.
        if (n < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// Lowercases the head so the header matches in any case, and looks for it after a CRLF so the
// request line cannot match. The 17 skips "\r\ncontent-length:", and std::stoul skips the blank
// before the number: "\r\nContent-Length: 12\r\n" gives 12, and a head without the header gives 0.
size_t contentLength(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

// A figure of /proc/self/status ("VmRSS:", "VmHWM:") in bytes; -1 when not found.
long long statusBytes(const char* field) {
    // A line such as "VmRSS:   2048 kB" yields 2048 from std::stoll, which skips the blanks and
    // stops at " kB", and then 2048 * 1024 bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, std::strlen(field), field) == 0)
            return std::stoll(line.substr(std::strlen(field))) * 1024;
    return -1;
}

}  // namespace

// Each recv asks for no more than is still missing, so bytes beyond n stay in the socket for the
// next call; a stop, end of stream or error drops what was read so far.
std::string TRawConnection::Read(size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
        if (!waitFor(FFd, POLLIN, FStopping))
            return {};
        const ssize_t got = ::recv(FFd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0)
            return {};
        out.append(buffer, size_t(got));
    }
    return out;
}

// The head is read one byte at a time so that no body byte is taken with it; a connection that
// ends mid-head returns the partial head, and a failed body read returns the head alone.
std::string TRawConnection::ReadHttpRequest() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = Read(1);
        if (byte.empty())
            return head;
        head += byte;
    }
    return head + Read(contentLength(head));
}

// send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. FSent is shared by every connection of the peer.
bool TRawConnection::Send(std::string_view data) {
    while (!data.empty()) {
        if (!waitFor(FFd, POLLOUT, FStopping))
            return false;
        const ssize_t sent = ::send(FFd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        FSent += sent;
        data.remove_prefix(size_t(sent));
    }
    return true;
}

// Sleeps in steps of at most 20 ms, or of ms when that is shorter, checking the stop flag between
// steps; the last step can run past `until`.
bool TRawConnection::Pause(std::chrono::milliseconds ms) const {
    const auto until = std::chrono::steady_clock::now() + ms;
    while (!FStopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(kPollMs, ms.count())));
    return !FStopping;
}

// Discards whatever arrives until recv reports the close (0) or an error, or the peer stops.
void TRawConnection::Hold() const {
    char buffer[4096];
    while (waitFor(FFd, POLLIN, FStopping))
        if (::recv(FFd, buffer, sizeof buffer, 0) <= 0)
            return;
}

// Linger on with a zero timeout makes the close in the connection thread, after the handler
// returns, send a reset and drop any unsent data.
void TRawConnection::Reset() {
    const linger abort{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

TRawTcpPeer::TRawTcpPeer(Handler handler) : TRawTcpPeer(std::move(handler), "127.0.0.1", 0) {}

TRawTcpPeer::TRawTcpPeer(Handler handler, const std::string& address, int port) :
    FHandler(std::move(handler)), FAddress(address) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A fixed port is free again at once after an earlier peer there, whose
    // connections may still wait out their close.
    const int on = 1;
    if (FListener >= 0)
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof addr;
    // Any failed step closes the socket and throws. getsockname reads back the port the kernel
    // chose when port is 0.
    if (FListener < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListener, 16) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (FListener >= 0)
            ::close(FListener);
        throw std::runtime_error("raw peer: cannot listen on " + address + ":" + std::to_string(port));
    }
    // Set before the accept thread starts, so Port() is final once the constructor returns.
    FPort = ntohs(addr.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TRawTcpPeer::~TRawTcpPeer() {
    FStopping = true;
    FAcceptThread.join();
    for (std::thread& t : FConnections)
        t.join();
    ::close(FListener);
}

void TRawTcpPeer::AcceptLoop() {
    while (waitFor(FListener, POLLIN, FStopping)) {
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the connection's thread starts, so Accepted() can lead the handler.
        ++FAccepted;
        // Guards the list against other threads; the destructor walks it without the lock only
        // after the accept thread has been joined.
        std::lock_guard lock(FLock);
        // The thread owns fd and closes it once the handler returns, whether or not it called
        // Reset.
        FConnections.emplace_back([this, fd] {
            TRawConnection c(fd, FStopping, FBytesSent);
            FHandler(c);
            ::close(fd);
        });
    }
}

TRawTcpPeer::Handler TRawTcpPeer::Silent() {
    return [](TRawConnection& c) { c.Hold(); };
}

// substr clamps, so an atOnce past the answer's end sends it all at once and skips the loop; with
// atOnce 0 the first Send is of nothing and succeeds at once. After the last byte, Hold keeps the
// connection open.
TRawTcpPeer::Handler TRawTcpPeer::Trickle(std::string answer, std::chrono::milliseconds gap, size_t atOnce) {
    return [answer = std::move(answer), gap, atOnce](TRawConnection& c) {
        c.ReadHttpRequest();
        const std::string_view all(answer);
        if (!c.Send(all.substr(0, atOnce)))
            return;
        for (size_t i = atOnce; i < all.size(); ++i)
            if (!c.Pause(gap) || !c.Send(all.substr(i, 1)))
                return;
        c.Hold();
    };
}

TRawTcpPeer::Handler TRawTcpPeer::Endless(std::string head, std::string unit) {
    // An empty unit would never grow the chunk below, so it becomes a single "x".
    if (unit.empty())
        unit = "x";
    // Whole copies up to at least 64 KiB: a two-byte unit gives 32768 copies (65536 bytes), a
    // three-byte one 21846 copies (65538 bytes).
    std::string chunk;
    while (chunk.size() < 64 * 1024)
        chunk += unit;
    return [head = std::move(head), chunk = std::move(chunk)](TRawConnection& c) {
        c.ReadHttpRequest();
        // Sends until Send fails, that is until the other side goes or the peer stops.
        if (c.Send(head))
            while (c.Send(chunk)) {
            }
    };
}

std::string OtherLoopbackAddress() {
    static std::atomic<unsigned> next{0};
    const unsigned pid = unsigned(::getpid());
    const unsigned n = next++;
    return "127." + std::to_string(1 + (pid >> 8) % 254) + "." + std::to_string(pid & 0xFF) + "." +
           std::to_string(2 + n % 253);
}

long long PeakRssBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

TPeakRssGrowth::TPeakRssGrowth() {
    // Memory freed earlier but still held would be reused unseen.
    ::malloc_trim(0);
    // Writing "5" to clear_refs asks Linux to reset the peak (VmHWM) to the current resident size.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    FBefore = statusBytes("VmRSS:");
    // Valid only if the write succeeded, the current size was read, and the peak now lies within 1
    // MiB of it, which shows the reset took effect.
    FValid = reset.good() && FBefore > 0 && statusBytes("VmHWM:") <= FBefore + 1024 * 1024;
}

// Peak now minus resident size at construction; a peak that cannot be read gives -1 minus that
// size.
long long TPeakRssGrowth::Bytes() const { return statusBytes("VmHWM:") - FBefore; }

}  // namespace zv::test
