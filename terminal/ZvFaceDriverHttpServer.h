// The callback server: receives what the terminals post (recognitions,
// heartbeats, registrations, events), answers at once, then hands each post on
// through OnCallBack. It can also serve one firmware file for terminal upgrades.
//
// Event-driven: a few I/O threads serve every connection, so a sender that is
// slow or silent holds no thread. OnCallBack runs on a thread of its own, one
// post after the other, never on an I/O thread. A post's body reaches it as
// the bytes that arrived, not copied; the buffers that carried a burst of
// posts serve the next ones and go back to the system a second after the burst.
// Under overload a post is refused with 503 before it is answered: one answered
// "200" always reaches OnCallBack.
//
// In three parts: the body storage (CallbackBodyStore), one connection's
// session (CallbackSession), and the server here (listening, limits, dispatch).
#pragma once

#include "ZfFaceIntegrationDriverType.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <memory>

namespace zv {

// What the callback server allows a sender; the defaults are the program's.
struct TCallbackServerLimits {
    // From a request's first byte to its last, header and body together.
    std::chrono::milliseconds requestDeadline{10000};
    // How long a connection may wait for the first byte of its (next) request.
    std::chrono::milliseconds idleTimeout{5000};
    // Connections open at once from one address, and in all; more are closed
    // at once. A connection answered and waiting only for its event to be
    // handled before it closes no longer counts.
    std::size_t connectionsPerPeer = 64;
    std::size_t connections = 4096;
    // Body memory held at once over all connections, the posts waiting for
    // OnCallBack and the bodies a handler still keeps: all that their buffers
    // hold, taken as the bytes arrive. A post beyond it is refused with 503
    // before it is answered. Hundreds of recognitions with their photos fit;
    // it keeps the program within a few hundred megabytes.
    std::size_t bufferedBodyBytes = 128u * 1024 * 1024;
    // Posts answered and waiting for OnCallBack. A place among them is taken
    // before a post is answered: when there is none, the post is refused with
    // 503, so that every post answered "200" reaches OnCallBack.
    std::size_t pendingEvents = 1000;
    // The firmware answer has one deadline: the time its bytes take at this
    // rate (bytes per second), and never less than requestDeadline.
    std::size_t firmwareMinRate = 16 * 1024;
};

class TZvFaceDriverHttpServer {
public:
    static constexpr quint16 kDefaultPort = 8092;
    // Larger posts are refused with 413; a recognition with its photo is far below this.
    static constexpr std::size_t kMaxBodyBytes = 8u * 1024 * 1024;
    // Request line and headers together; larger ones are refused with 431.
    static constexpr std::size_t kMaxHeaderBytes = 16u * 1024;

    // Starts listening at once on `host` (all IPv4 addresses by default); port 0
    // picks a free port. A port that cannot be opened leaves the server inactive
    // with the reason in ListenError(): the program carries on without callbacks.
    explicit TZvFaceDriverHttpServer(quint16 port = kDefaultPort, const QString& host = QStringLiteral("0.0.0.0"),
                                     TCallbackServerLimits limits = {});
    // Stops listening, closes every connection and hands the posts already
    // answered to OnCallBack before it returns.
    ~TZvFaceDriverHttpServer();

    TZvFaceDriverHttpServer(const TZvFaceDriverHttpServer&) = delete;
    TZvFaceDriverHttpServer& operator=(const TZvFaceDriverHttpServer&) = delete;

    bool Active() const;
    QString ListenError() const;
    quint16 Port() const;

    // Events and the firmware path may be set at any time, also while posts arrive.
    void SetOnCallBack(TFdOnCallBack handler);
    TFdOnCallBack OnCallBack() const;
    // Reports a callback handler that failed (sender address, "Exception", its
    // message) and posts refused because OnCallBack fell behind or the body
    // memory was at its budget ("Overflow", once per run of refusals).
    void SetOnError(TFdOnErrorProc handler);
    TFdOnErrorProc OnError() const;
    // The file served under "/GetFw/"; empty serves nothing.
    void SetFw(const QString& path);
    QString Fw() const;

    // The most memory request bodies held at once since the server started
    // (bodies read, waiting or kept by a handler): within bufferedBodyBytes.
    // The buffers kept for the next posts come on top, at most a fixed 32 MiB.
    std::size_t PeakBodyBytes() const;

    // Threads that serve the connections (the posts' events have one more).
    static unsigned IoThreads();

    // The PC's IPv4 addresses as dotted text, 127.0.0.1 last.
    static QStringList GetLocalAdres();

    // Milliseconds since 1970-01-01 00:00 UTC to a date-time, the milliseconds
    // dropped; local time when toLocal. Text that is not an integer gives an
    // invalid date-time.
    static QDateTime UnixMsecToDateTime(qint64 milliseconds, bool toLocal);
    static QDateTime UnixMsecToDateTime(const QString& milliseconds, bool toLocal);

    struct Impl;

private:
    std::unique_ptr<Impl> FIdHTTPServer;
};

}  // namespace zv
