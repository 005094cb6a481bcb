// A TCP relay on a loopback address: every connection it accepts is joined to
// a new connection to the target, and bytes pass both ways until it is frozen.
// Frozen, it reads and writes nothing, yet keeps every connection open and
// accepts new ones (which stay silent too); thawed, it passes again. It can
// also reset every connection it holds, change what the client sends (a
// server that refuses what it would take), and reach the target from another
// loopback address (a client host the server does not know).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zv::test {

class TTcpRelay {
public:
    // Listens on listenHost:listenPort (0: any free port) and relays to target.
    TTcpRelay(const std::string& listenHost, int listenPort, const std::string& targetHost, int targetPort);
    ~TTcpRelay();
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    bool Listening() const { return listener_ >= 0; }
    int Port() const { return port_; }
    void Freeze(bool frozen) { frozen_ = frozen; }
    // Resets every connection held now: the client's end gets a reset, the
    // server's is closed. Returns once done.
    void Reset();
    // From now on, each piece read from a client passes through `rewrite`
    // before it goes to the server (empty: as it is).
    void SetRewrite(std::function<void(std::string&)> rewrite);
    // Connections to the target made from now on come from this local address.
    void SetSourceAddress(const std::string& address);
    // Client connections accepted so far.
    int Accepted() const { return accepted_.load(); }
    // While frozen: the bytes the relay holds, either way (a request that
    // waits for the frozen server, or its answer that waits for the client);
    // 0 when thawed.
    long long Held() const { return held_.load(); }

private:
    void Run();

    std::string targetHost_;
    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<long long> held_{0};
    std::mutex lock_;  // guards what follows
    std::condition_variable resetDone_;
    int resetsAsked_ = 0;
    int resetsDone_ = 0;
    std::function<void(std::string&)> rewrite_;
    std::string sourceAddress_;
    std::thread thread_;
};

}  // namespace zv::test
