// A whole-time bound on a connection attempt of a client library that owns its
// socket and bounds only each single wait (libfbclient, FreeTDS): a peer that
// trickles its handshake one byte at a time would otherwise hold the attempt
// for as long as it likes.
//
// While the watch lives, a thread of its own waits for the deadline; from then
// on it shuts down every TCP socket of this process that was opened after the
// watch began and whose remote end is the server's port (its addresses, where
// the library looks the port up itself). A shut-down socket fails the library's pending connect, read or
// write at once, and the library gives up with its own error. The socket is
// only shut down, never closed: the library still owns the descriptor and
// closes it itself.
//
// Why this way: neither library offers a cancel for an attempt in progress nor
// a hook that sees its socket, and a separate thread that abandons the attempt
// would leave the peer holding the library's thread. The sockets are found
// through /proc (the descriptors of this process and the kernel's table of TCP
// sockets, which has the remote end of a connect still in progress too). Only
// one watched attempt runs at a time and the ports are the database servers'
// own, so a socket opened meanwhile towards that port belongs to this attempt;
// each descriptor's identity is checked again right before it is shut down.
// The deadline's clock starts once the attempt's turn has come.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zv {

class TConnectWatch {
public:
    // `port` 0: any port of the server's addresses (a port the library looks up itself).
    TConnectWatch(const QString& host, int port, std::chrono::milliseconds bound);
    ~TConnectWatch();
    TConnectWatch(const TConnectWatch&) = delete;
    TConnectWatch& operator=(const TConnectWatch&) = delete;

    // Whether the deadline passed while the attempt ran.
    bool Expired() const { return expired_; }

private:
    std::unique_lock<std::mutex> turn_;  // one watched attempt at a time
    QString host_;
    int port_;
    std::chrono::steady_clock::time_point deadline_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> expired_{false};
    std::thread thread_;
};

// The text of a connection failure after the bound: that the server did not
// answer within `seconds`, then the engine's own text.
QString ConnectTimedOutText(int seconds, const QString& engineText);

}  // namespace zv
