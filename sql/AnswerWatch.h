// A bound on how long a request waits for its server's answer.
//
// The client libraries wait on their socket for as long as the server keeps
// it open: a server process that hangs, or a box on the path that keeps the
// connection up and passes nothing, would hold the caller for good. A watch
// lives for one library call; when its bound passes first, it cuts the
// connection: the session shuts down (never closes) a duplicate of the
// library's socket that the session owns, so the call returns at once with the
// library's own error and the session is left for a new one. Nothing is closed
// under the library: the descriptor it owns stays open, and that same socket,
// until the library closes it on its own thread, so no number it may still use
// is freed for another file. Where no duplicate could be made, the cut is an
// operation that closes nothing (the library's cancel of a running statement).
//
// One thread serves every watch of the process. The close of the program
// abandons every request under way at once (SqlAbandonRequests) rather than
// wait for its bound.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace zv {

class TAnswerWatch {
public:
    // `cut` runs at most once, on the watch thread (or the thread that
    // abandons the requests), while the call is under way, and under no lock
    // other requests need; it must not wait for the calling thread. `quietMs`, where the
    // engine can tell, gives how long the connection has received nothing
    // (negative: unknown).
    TAnswerWatch(std::chrono::milliseconds bound, std::function<void()> cut,
                 std::function<long long()> quietMs = {});
    // After it returns, `cut` runs no more: it waits for a cut under way.
    ~TAnswerWatch();
    TAnswerWatch(const TAnswerWatch&) = delete;
    TAnswerWatch& operator=(const TAnswerWatch&) = delete;

    // The connection was cut: the bound passed or the request was abandoned.
    bool Cut() const { return cut_.load(); }
    // Whole seconds from the start of the watch to the cut (or to now).
    int Seconds() const;

private:
    friend struct TAnswerWatches;

    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point deadline_;
    std::function<void()> cutFn_;
    std::function<long long()> quietMs_;
    std::atomic<bool> cut_{false};
    std::atomic<long long> tookMs_{-1};
    bool cutting_ = false;  // the cut runs now (guarded by the watches' lock)
};

// Cuts every request under way now. Requests made afterwards keep their bound.
void SqlAbandonRequests();
// The program is closing: every request under way, and every one made until
// SqlEndClosing, waits at most `bound` from now, or from its start if later;
// one whose answer is arriving (data within the last second) is spared until
// it stops or `answering` more has passed.
void SqlBeginClosing(std::chrono::milliseconds bound, std::chrono::milliseconds answering);
void SqlEndClosing();
// How many requests are under way (for tests).
int SqlRequestsUnderWay();

// A request given up: the server, how long it was waited for, the engine's text.
QString NoAnswerText(const QString& server, int seconds, const QString& engineText);

// Keep-alive probes on a TCP connection, so that a host that drops off the
// network is noticed within about half a minute while a server that is only
// working on a long statement is not cut (its host still answers the probes).
void SetSocketAliveChecks(int fd);
// Milliseconds since the connection of `fd` last received data; -1 when unknown.
long long SocketQuietMs(int fd);
// The connection of `fd` was given up by the system because its peer stopped
// answering (retransmissions or keep-alive probes unanswered), not closed by it.
bool SocketTimedOut(int fd);

}  // namespace zv
