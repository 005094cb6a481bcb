// The callback server: receives what the terminals post (recognitions,
// heartbeats, registrations, events), answers at once, then hands each post on
// through OnCallBack. It can also serve one firmware file for terminal upgrades.
#pragma once

#include "ZfFaceIntegrationDriverType.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace zv {

class TZvFaceDriverHttpServer {
public:
    static constexpr quint16 kDefaultPort = 8092;
    // Larger posts are refused with 413; a recognition with its photo is far below this.
    static constexpr std::size_t kMaxBodyBytes = 8u * 1024 * 1024;
    // Connections served at once; a terminal that sends slowly holds only one of them.
    static constexpr std::size_t kConnectionThreads = 64;

    // Starts listening at once on `host` (all IPv4 addresses by default); port 0
    // picks a free port. A port that cannot be opened leaves the server inactive
    // with the reason in ListenError(): the program carries on without callbacks.
    explicit TZvFaceDriverHttpServer(quint16 port = kDefaultPort, const QString& host = QStringLiteral("0.0.0.0"));
    // Stops listening and waits for the connections in progress.
    ~TZvFaceDriverHttpServer();

    TZvFaceDriverHttpServer(const TZvFaceDriverHttpServer&) = delete;
    TZvFaceDriverHttpServer& operator=(const TZvFaceDriverHttpServer&) = delete;

    bool Active() const { return FActive; }
    QString ListenError() const { return FListenError; }
    quint16 Port() const { return FPort; }

    // Events and the firmware path may be set at any time, also while posts arrive.
    void SetOnCallBack(TFdOnCallBack handler);
    TFdOnCallBack OnCallBack() const;
    // Reports a callback handler that failed (sender address, "Exception", its message).
    void SetOnError(TFdOnErrorProc handler);
    TFdOnErrorProc OnError() const;
    // The file served under "/GetFw/"; empty serves nothing.
    void SetFw(const QString& path);
    QString Fw() const;

    // The PC's IPv4 addresses as dotted text, 127.0.0.1 last.
    static QStringList GetLocalAdres();

    // Milliseconds since 1970-01-01 00:00 UTC to a date-time, the milliseconds
    // dropped; local time when toLocal. Text that is not an integer gives an
    // invalid date-time.
    static QDateTime UnixMsecToDateTime(qint64 milliseconds, bool toLocal);
    static QDateTime UnixMsecToDateTime(const QString& milliseconds, bool toLocal);

private:
    void CommandGet(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void DoCallBack(TFdCallBackType kind, const QString& ip, const QStringList& data, const QStringList& body);
    void ServeFirmware(httplib::Response& res);
    void AfterAnswer(const httplib::Request& req);

    std::unique_ptr<httplib::Server> FIdHTTPServer;
    std::thread FListenThread;
    std::atomic<bool> FListenEnded{false};
    bool FActive = false;
    QString FListenError;
    quint16 FPort = 0;

    mutable std::mutex FMutex;
    QString FFw;
    TFdOnErrorProc FOnErrorProc;
    TFdOnCallBack FOnCallBackProc;
};

}  // namespace zv
