// A whole-time bound on a connection attempt of a client library that owns its
// socket and bounds only each single wait (libfbclient, FreeTDS): a peer that
// trickles its handshake one byte at a time would otherwise hold the attempt
// for as long as it likes.
//
// While the watch lives, a thread of its own resolves the server's addresses at
// once and waits for the deadline; from then on it shuts down every TCP socket
// of this process that was opened after the watch began and whose remote end is
// one of those addresses and the server's port (any port of them where the
// library learns the port itself: a service name not known here, an SQL Server
// instance). A shut-down socket fails the library's pending connect, read or
// write at once, and the library gives up with its own error. The socket is
// only shut down, never closed: the library still owns the descriptor and
// closes it itself.
//
// Why this way: neither library offers a cancel for an attempt in progress nor
// a hook that sees its socket, and a separate thread that abandons the attempt
// would leave the peer holding the library's thread. The sockets are found
// through /proc (the descriptors of this process and the kernel's table of TCP
// sockets, which has the remote end of a connect still in progress too). Each
// scan runs on a thread with a private copy of the descriptor table, which pins
// every socket: the checks and the shutdown reach that one socket even if the
// library closes the number and something else takes it over meanwhile, and
// closing the copies touches no record lock of the process.
//
// Only one watched attempt per server host runs at a time (attempts to other
// hosts go on side by side), so a new socket to that host and port belongs to
// this attempt. The host is known by its name as given: two names of one
// machine count as two hosts. The deadline's clock starts once the attempt's
// turn has come.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace zv {

class TConnectWatch {
public:
    // `port` 0: any port of the server's addresses.
    TConnectWatch(const QString& host, int port, std::chrono::milliseconds bound);
    ~TConnectWatch();
    TConnectWatch(const TConnectWatch&) = delete;
    TConnectWatch& operator=(const TConnectWatch&) = delete;

    // Ends the watch once the library has returned: nothing is shut down after
    // it. True when the deadline came first; the attempt then counts as timed
    // out even if the library reported success, as its socket may be shut down.
    bool Finish();
    // The whole seconds the attempt took until Finish, the wait for its turn included.
    int Seconds() const;
    // A duplicate of the attempt's own socket (the caller closes it), for a
    // library that does not tell its socket: to be asked once the attempt has
    // connected, before Finish. -1 when none is found.
    int DuplicateAttemptSocket() const;

private:
    void Watch();

    QString host_;
    QString key_;  // the host whose turn this is
    int port_;
    std::set<unsigned long> before_;  // the sockets that were open when the turn came, by inode
    std::chrono::steady_clock::time_point asked_;  // when the attempt asked for its turn
    std::chrono::milliseconds took_{0};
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
