// A TCP listener on 127.0.0.1 (or another loopback address) that serves every connection with a scripted
// handler on a thread of its own: the stand-in for peers that misbehave in
// ways real servers do not on demand (accept and stay silent, trickle an answer,
// answer without end, speak another protocol).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zv::test {

class TRawConnection {
public:
    TRawConnection(int fd, const std::atomic<bool>& stopping, std::atomic<long long>& sent) :
        FFd(fd), FStopping(stopping), FSent(sent) {}

    // Exactly n bytes; empty when the connection ends first.
    std::string Read(size_t n);
    // An HTTP request: its head and as much body as Content-Length says.
    std::string ReadHttpRequest();
    // False once the other side has gone or the peer is stopping.
    bool Send(std::string_view data);
    // Waits; false when the peer is stopping.
    bool Pause(std::chrono::milliseconds ms) const;
    // Waits until the other side closes or the peer stops.
    void Hold() const;
    // The connection, once its handler returns, ends with a reset instead of a close.
    void Reset();

private:
    int FFd;
    const std::atomic<bool>& FStopping;
    std::atomic<long long>& FSent;
};

class TRawTcpPeer {
public:
    using Handler = std::function<void(TRawConnection&)>;

    explicit TRawTcpPeer(Handler handler);
    // On a given loopback address ("127.0.0.3") and port (0: any free one);
    // throws std::runtime_error when it is taken.
    TRawTcpPeer(Handler handler, const std::string& address, int port);
    ~TRawTcpPeer();
    TRawTcpPeer(const TRawTcpPeer&) = delete;
    TRawTcpPeer& operator=(const TRawTcpPeer&) = delete;

    int Port() const { return FPort; }
    const std::string& Address() const { return FAddress; }
    int Accepted() const { return FAccepted; }
    // Total bytes the handlers have sent.
    long long BytesSent() const { return FBytesSent; }

    // Accepts, reads what comes and never answers.
    static Handler Silent();
    // After the request, sends the first `atOnce` bytes of `answer` and the
    // rest one byte every `gap`.
    static Handler Trickle(std::string answer, std::chrono::milliseconds gap, size_t atOnce = 0);
    // After the request, sends `head` and then `unit` over and over (body bytes
    // when none is given) as fast as the other side takes them, until it closes.
    static Handler Endless(std::string head, std::string unit = {});

private:
    void AcceptLoop();

    Handler FHandler;
    std::string FAddress;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FAccepted{0};
    std::atomic<long long> FBytesSent{0};
    std::thread FAcceptThread;
    std::mutex FLock;
    std::list<std::thread> FConnections;
};

// A loopback address other than 127.0.0.1 ("127.A.B.C"), another one at every
// call and, as far as the process id tells them apart, in every test process:
// a host of its own for a peer.
std::string OtherLoopbackAddress();

// The process's peak resident memory so far, in bytes.
long long PeakRssBytes();

// Growth of this process's peak resident memory over a stretch of code: made
// before it, read after it. The kernel's peak is reset when it is made, so
// earlier peaks do not hide this one; Valid() is false where that cannot be done.
class TPeakRssGrowth {
public:
    TPeakRssGrowth();
    bool Valid() const { return FValid; }
    // Bytes by which the peak since construction exceeds the resident memory then.
    long long Bytes() const;

private:
    long long FBefore = 0;
    bool FValid = false;
};

// As many whole copies of `unit` as fit in `bytes`: the body of a hostile answer.
inline std::string WholeCopies(const std::string& unit, size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + unit.size() <= bytes)
        out += unit;
    return out;
}

}  // namespace zv::test
