// The callback server's shared state: listening, the connection limits, and
// the posts answered and waiting for OnCallBack on a thread of their own.
#pragma once

#include "CallbackSession.h"
#include "ZvFaceDriverHttpServer.h"

#include <boost/asio.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv {

struct TZvFaceDriverHttpServer::Impl {
    using Session = callback::Session;
    using PendingPost = callback::PendingPost;

    explicit Impl(const TCallbackServerLimits& l);
    ~Impl() { Stop(); }

    void Start(const QString& host, quint16 wantedPort);
    void Stop();
    void Accept();
    // Every sweepEvery: closes the connections past their deadline, and gives
    // the kept body buffers back once posts have stopped coming.
    void Sweep();
    // Counts a new connection in, unless it is one too many or the server is
    // closing; Uncount counts it out again, Leave forgets it.
    bool Admit(const std::shared_ptr<Session>& session, const std::string& peer);
    void Uncount(const std::string& peer);
    void Leave(Session* session);
    // A place among the posts waiting for OnCallBack; an empty slot, and the
    // refusal counted, when they are at their bound. GiveSlot takes back the
    // place of a post that went without being queued.
    callback::PostSlot TakeSlot(const std::string& peer);
    void GiveSlot();
    // A post refused for want of room: the first of a run of refusals is reported.
    void Refused(const std::string& peer);
    // Into the place its slot kept.
    void Queue(PendingPost&& post);
    void DeliverLoop();
    void DoCallBack(PendingPost& post);
    void Report(const QString& ip, const QString& code, const QString& text) noexcept;

    TFdOnCallBack OnCallBack() const {
        std::lock_guard lock(handlersMutex);
        return onCallBack;
    }
    TFdOnErrorProc OnError() const {
        std::lock_guard lock(handlersMutex);
        return onError;
    }
    QString Fw() const {
        std::lock_guard lock(handlersMutex);
        return fw;
    }

    const TCallbackServerLimits limits;
    const std::size_t maxConnections;

    mutable std::mutex handlersMutex;
    QString fw;
    TFdOnErrorProc onError;
    TFdOnCallBack onCallBack;

    bool active = false;
    QString listenError;
    quint16 port = 0;

    std::mutex connMutex;
    std::map<std::string, std::size_t> perPeer;
    std::size_t connections = 0;
    std::map<Session*, std::weak_ptr<Session>> live;
    std::atomic<bool> closing{false};
    const std::shared_ptr<callback::BodyStore> store;

    std::mutex postMutex;
    std::condition_variable postCv;
    std::deque<PendingPost> posts;
    std::size_t slotsTaken = 0;  // posts answered or about to be, not yet queued
    bool stopping = false;
    bool refusing = false;       // in a run of refused posts
    QString refusalReportIp;     // set: the first refusal of a run waits to be reported
    std::thread postThread;

    // One event loop per I/O thread, each connection on one of them for its
    // whole life: no locks between the threads on a connection's way.
    // Declared last: destroying them destroys the sessions still queued there,
    // which give their connection and body shares back to the members above.
    std::vector<std::unique_ptr<callback::asio::io_context>> ios;
    std::vector<callback::asio::executor_work_guard<callback::asio::io_context::executor_type>> works;
    std::atomic<std::size_t> nextIo{0};
    std::optional<callback::tcp::acceptor> acceptor;  // on ios[0]
    std::optional<callback::asio::steady_timer> sweep;  // on ios[0]
    std::chrono::milliseconds sweepEvery{250};
    std::vector<std::thread> ioThreads;
};

}  // namespace zv
