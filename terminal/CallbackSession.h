// One connection of the callback server: reads its requests, answers each,
// hands callback posts on to the server, and serves the firmware file.
#pragma once

#include "CallbackBodyStore.h"
#include "ZvFaceDriverHttpServer.h"

#include <QFile>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zv::callback {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A place among the posts waiting for OnCallBack, taken before a post is
// answered, so that a post answered "200" always has its place. It goes back
// to the server when its post goes without having been queued.
class PostSlot {
public:
    PostSlot() = default;
    explicit PostSlot(TZvFaceDriverHttpServer::Impl& server) : srv_(&server) {}
    PostSlot(PostSlot&& o) noexcept : srv_(std::exchange(o.srv_, nullptr)) {}
    PostSlot& operator=(PostSlot&& o) noexcept {
        if (this != &o) {
            Release();
            srv_ = std::exchange(o.srv_, nullptr);
        }
        return *this;
    }
    ~PostSlot() { Release(); }
    PostSlot(const PostSlot&) = delete;
    PostSlot& operator=(const PostSlot&) = delete;

    explicit operator bool() const { return srv_ != nullptr; }
    // The post is in the queue now, in the place this slot kept for it.
    void Filled() { srv_ = nullptr; }

private:
    void Release();
    TZvFaceDriverHttpServer::Impl* srv_ = nullptr;
};

// A post that has been answered and waits for its event.
struct PendingPost {
    TFdCallBackType kind = TFdCallBackType::EventCallBack;
    std::string ip;
    PostBody::value_type body;
    std::string query;
    bool form = false;
    PostSlot slot;
    // Runs once the event has been handled; may be empty.
    std::function<void()> done;
};

// One connection: reads requests, answers each, hands callback posts on. Its
// deadline is kept here and enforced by the server's sweep, so that a request
// costs no timer of its own.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Impl = TZvFaceDriverHttpServer::Impl;
    using Clock = std::chrono::steady_clock;

    Session(Impl& server, tcp::socket&& socket, std::string peer);
    ~Session();

    bool Admit();
    // Starts reading on the connection's own thread.
    void Start();
    // From any thread: closes the connection; what it was doing ends at once.
    void Shutdown();
    // From any thread: whether the connection has outlived its deadline.
    bool Overdue(Clock::time_point now) const;

private:
    enum class Then { ReadBody, Continue, Linger, FileChunk, Close };

    void Expire(std::chrono::milliseconds after);

    // The first byte of a request may take the idle time; from then on the
    // whole request has its deadline. A waiting connection holds only a small buffer.
    void WaitForRequest();
    void ReadHeader();
    void ReadBody();

    // The rest of a body of declared length, once nothing of it waits in the
    // read buffer: each time the socket has bytes, room for what has arrived
    // (no more) is taken and they are read straight into it, in one read and
    // without a copy, then handed to the parser in place.
    void ReadBodyInPlace();
    void TakeArrived();
    void Fail(beast::error_code ec);

    // Request handler, whatever the method: the answer first, then the event.
    void CommandGet();

    // After the answer: the event goes to OnCallBack's thread. A connection
    // that is not kept alive is closed once its event has been handled, so a
    // sender that reads to the end knows its post has been taken.
    void AfterAnswer();
    void ServeFirmware(beast::string_view range);
    void SendFileChunk();

    // A refusal: the answer, then whatever the sender still sends is read and
    // dropped until it stops or the deadline ends, so that it can read the answer.
    void Refuse(unsigned status);
    void Linger();
    void Drain();

    // Under the deadline of what the answer belongs to: writing does not extend it.
    void Write(std::string text, Then then);
    void Close();

    Impl& srv_;
    tcp::socket socket_;
    std::string peer_;
    std::atomic<Clock::rep> deadline_{0};  // 0: none
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<PostBody>> parser_;
    std::optional<PendingPost> post_;
    std::string out_;
    std::unique_ptr<QFile> file_;
    qint64 remaining_ = 0;
    std::size_t drained_ = 0;
    bool keepAlive_ = false;
    bool head_ = false;
    bool closed_ = false;
    bool admitted_ = false;
    bool counted_ = false;
};

}  // namespace zv::callback
