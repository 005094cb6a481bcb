#include "ZvFaceDriverHttpServer.h"

#include "MappedBuffer.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimeZone>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const char kJsonAck[] = R"({"result":1,"success":true})";
const char kDefaultAnswer[] = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
const char kDefaultAnswerType[] = "text/html; charset=utf-8";
const char kJsonType[] = "application/json";

// Descriptors kept free for everything else the program opens.
constexpr rlim_t kSpareDescriptors = 256;
// The first read of a request (a recognition's header fits), any later read
// from a socket, and one piece of the firmware file.
constexpr std::size_t kFirstRead = 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr qint64 kFileChunk = 64 * 1024;
// What a connection's read buffer may grow to: a header block plus one read.
constexpr std::size_t kReadBufferLimit = TZvFaceDriverHttpServer::kMaxHeaderBytes + 64 * 1024;
// What a refused sender may still send while it is read and dropped: enough for
// the rest of a body that was too large, not an endless stream.
constexpr std::size_t kMaxDrainBytes = 2 * TZvFaceDriverHttpServer::kMaxBodyBytes;

struct CallBackPath {
    const char* path;
    TFdCallBackType kind;
    bool jsonAck;  // answered with the JSON acknowledgement, else with the default answer
};

const CallBackPath kCallBackPaths[] = {
    {"/EventCallBack", TFdCallBackType::EventCallBack, true},
    {"/IdentifyCallBack", TFdCallBackType::IdentifyCallBack, true},
    {"/ImgRegCallBack", TFdCallBackType::ImgRegCallBack, false},
    {"/DeviceHeartBeat", TFdCallBackType::DeviceHeartBeat, false},
    {"/CardRegCallBack", TFdCallBackType::CardRegCallBack, false},
};

std::string StatusLine(unsigned status) {
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

std::string ConnectionHeader(bool keepAlive) {
    return keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
}

std::string OkAnswer(bool keepAlive, std::string_view type, std::string_view body) {
    return StatusLine(200) + ConnectionHeader(keepAlive) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: " + std::string(type) + "\r\n\r\n" + std::string(body);
}

// The JSON acknowledgement or the default answer, for a connection kept alive or not.
const std::string& CannedAnswer(bool jsonAck, bool keepAlive) {
    static const std::string answers[2][2] = {
        {OkAnswer(false, kDefaultAnswerType, kDefaultAnswer), OkAnswer(true, kDefaultAnswerType, kDefaultAnswer)},
        {OkAnswer(false, kJsonType, kJsonAck), OkAnswer(true, kJsonType, kJsonAck)},
    };
    return answers[jsonAck ? 1 : 0][keepAlive ? 1 : 0];
}

// A refusal or failure without a body; the connection closes after it.
std::string EmptyAnswer(unsigned status) {
    return StatusLine(status) + ConnectionHeader(false) + "Content-Length: 0\r\n\r\n";
}

// "a=1&b=x+y" to name=value lines, percent-decoded, '+' as a blank.
void AppendParams(std::string_view encoded, QStringList& out) {
    const QByteArray all(encoded.data(), static_cast<qsizetype>(encoded.size()));
    for (QByteArray part : all.split('&')) {
        if (part.isEmpty())
            continue;
        part.replace('+', ' ');
        out << QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    }
}

bool IsFormEncoded(beast::string_view contentType) {
    return QString::fromLatin1(contentType.data(), static_cast<qsizetype>(contentType.size()))
        .trimmed()
        .startsWith(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive);
}

// Keep-alive only when the sender asks for it: otherwise every connection is
// closed after its answer, as terminals expect.
template <class Request>
bool AsksKeepAlive(const Request& req) {
    bool keep = false;
    for (const auto& token : http::token_list{req[http::field::connection]}) {
        if (beast::iequals(token, "close"))
            return false;
        if (beast::iequals(token, "keep-alive"))
            keep = true;
    }
    return keep;
}

// The file name as it may stand inside a quoted header value.
std::string SafeHeaderFileName(const QString& name) {
    std::string out;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        out += (u < 32 || u >= 127 || u == u'"' || u == u'\\') ? '_' : static_cast<char>(u);
    }
    return out;
}

// One byte range "bytes=a-b", "bytes=a-" or "bytes=-n" that lies in a file of
// `size` bytes. Several ranges, or one outside the file, give none: the whole
// file is sent then.
bool SingleRange(beast::string_view header, qint64 size, qint64& from, qint64& to) {
    QByteArray v = QByteArray(header.data(), static_cast<qsizetype>(header.size())).trimmed();
    if (!v.toLower().startsWith("bytes=") || size <= 0)
        return false;
    v = v.mid(6).trimmed();
    const qsizetype dash = v.indexOf('-');
    if (dash < 0 || v.contains(','))
        return false;
    const QByteArray a = v.left(dash).trimmed();
    const QByteArray b = v.mid(dash + 1).trimmed();
    const auto number = [](const QByteArray& s, qint64& out) {
        if (s.isEmpty() || s.size() > 18)
            return false;
        for (char c : s)
            if (c < '0' || c > '9')
                return false;
        out = s.toLongLong();
        return true;
    };
    qint64 x = 0;
    qint64 y = 0;
    if (a.isEmpty()) {
        if (!number(b, y) || y == 0)
            return false;
        from = std::max<qint64>(0, size - y);
        to = size - 1;
        return true;
    }
    if (!number(a, x) || x >= size)
        return false;
    if (b.isEmpty()) {
        y = size - 1;
    } else if (!number(b, y) || y < x) {
        return false;
    }
    from = x;
    to = std::min(y, size - 1);
    return true;
}

// The connection limit, never more than the process may open besides the
// `waiting` connections that wait only for their event: the soft limit on
// descriptors is raised towards the hard one when it is lower.
std::size_t FitToDescriptors(std::size_t wanted, std::size_t waiting) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return wanted;
    const rlim_t other = static_cast<rlim_t>(waiting) + kSpareDescriptors;
    const rlim_t need = static_cast<rlim_t>(wanted) + other;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= need)
        return wanted;
    return rl.rlim_cur > 2 * other ? static_cast<std::size_t>(rl.rlim_cur - other)
                                   : std::max<std::size_t>(1, rl.rlim_cur / 4);
}

std::string PeerText(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// Body bytes held over the whole server.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}
    bool Take(std::size_t n) {
        std::size_t cur = used_.load();
        do {
            if (n > limit_ - cur)
                return false;
        } while (!used_.compare_exchange_weak(cur, cur + n));
        return true;
    }
    void Give(std::size_t n) { used_ -= n; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// A share of the budget that goes back when the body it pays for goes.
class BodyHold {
public:
    BodyHold() = default;
    BodyHold(BodyHold&& o) noexcept : budget_(o.budget_), bytes_(std::exchange(o.bytes_, 0)) {}
    BodyHold& operator=(BodyHold&& o) noexcept {
        if (this != &o) {
            Release();
            budget_ = o.budget_;
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    ~BodyHold() { Release(); }

    bool GrowTo(BodyBudget& budget, std::size_t total) {
        budget_ = &budget;
        if (total <= bytes_)
            return true;
        if (!budget.Take(total - bytes_))
            return false;
        bytes_ = total;
        return true;
    }

private:
    void Release() {
        if (budget_ && bytes_)
            budget_->Give(bytes_);
        bytes_ = 0;
    }
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

// Mapped body buffers kept for the next posts while posts keep coming: a kept
// buffer costs no new pages, where a fresh mapping is filled page by page and
// unmapping it interrupts every core the program runs on. A quiet second after
// a burst they all go back to the system.
class BodyPool {
public:
    using Clock = std::chrono::steady_clock;
    // Larger buffers are not kept (a recognition with its photo is far below
    // this), nor more than kMostKept bytes in all.
    static constexpr std::size_t kLargestKept = 1024 * 1024;
    static constexpr std::size_t kMostKept = 32 * 1024 * 1024;
    static constexpr Clock::duration kQuiet = std::chrono::seconds(1);

    // Room for `room` bytes in all in `b`: once `b` needs a mapping, a kept
    // buffer takes its bytes over when there is one. False without memory.
    bool Reserve(TMappedBuffer& b, std::size_t room) {
        if (room <= b.capacity())
            return true;
        if (!b.mapped() && room >= TMappedBuffer::kMapFrom) {
            TMappedBuffer kept = Take(room);
            if (kept.capacity() > 0) {
                if (!kept.Reserve(room) || !kept.Append(b.data(), b.size())) {
                    Give(std::move(kept));
                    return false;
                }
                b = std::move(kept);
                return true;
            }
        }
        return b.Reserve(room);
    }

    // A buffer whose bytes are no longer needed: kept for the next post, or freed
    // (after the lock: unmapping takes a while).
    void Give(TMappedBuffer&& b) {
        TMappedBuffer gone = std::move(b);
        if (!gone.mapped() || gone.capacity() > kLargestKept)
            return;
        std::lock_guard lock(m_);
        if (keptBytes_ + gone.capacity() > kMostKept)
            return;
        gone.Reset();
        keptBytes_ += gone.capacity();
        kept_.push_back(std::move(gone));
        lastUse_ = Clock::now();
    }

    // Frees every kept buffer once none was taken or given for kQuiet.
    void ReleaseIfQuiet(Clock::time_point now) {
        std::vector<TMappedBuffer> gone;
        std::lock_guard lock(m_);
        if (kept_.empty() || now - lastUse_ < kQuiet)
            return;
        gone.swap(kept_);
        keptBytes_ = 0;
    }

private:
    // The smallest kept buffer with `room`, else the largest; empty when none is kept.
    TMappedBuffer Take(std::size_t room) {
        std::lock_guard lock(m_);
        lastUse_ = Clock::now();
        if (kept_.empty())
            return {};
        const auto better = [room](const TMappedBuffer& a, const TMappedBuffer& b) {
            const bool aFits = a.capacity() >= room;
            if (aFits != (b.capacity() >= room))
                return aFits;
            return aFits ? a.capacity() < b.capacity() : a.capacity() > b.capacity();
        };
        auto best = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (better(*it, *best))
                best = it;
        TMappedBuffer b = std::move(*best);
        *best = std::move(kept_.back());
        kept_.pop_back();
        keptBytes_ -= b.capacity();
        return b;
    }

    std::mutex m_;
    std::vector<TMappedBuffer> kept_;
    std::size_t keptBytes_ = 0;
    Clock::time_point lastUse_;
};

// What every body of the server draws on. Shared with the bodies themselves,
// which may outlive the server in the hands of whoever handles the posts.
struct BodyStore {
    explicit BodyStore(std::size_t budgetBytes) : budget(budgetBytes) {}
    BodyBudget budget;
    BodyPool pool;
};

// A request body as the parser fills it: memory is taken as the bytes arrive,
// paid from the server's budget before it is taken, never reserved from the
// length a sender declares. The bytes and their share of the budget go
// together, to the post's handler and beyond, until the last holder lets go.
struct PostBody {
    class value_type {
        static constexpr std::size_t kFirstRoom = 4 * 1024;

    public:
        value_type() = default;
        value_type(value_type&&) noexcept = default;
        value_type& operator=(value_type&& o) noexcept {
            if (this != &o) {
                GiveBack();
                bytes = std::move(o.bytes);
                hold = std::move(o.hold);
                store = std::move(o.store);
                declared = o.declared;
            }
            return *this;
        }
        ~value_type() { GiveBack(); }

        // Room for `need` bytes in all, paid from the budget first. Doubling
        // keeps the moves few; what the sender declared only caps it.
        bool Grow(std::size_t need) {
            if (need <= bytes.capacity())
                return true;
            std::size_t room = std::max({need, 2 * bytes.capacity(), kFirstRoom});
            room = std::max(need, std::min(room, declared));
            return store && hold.GrowTo(store->budget, room) && store->pool.Reserve(bytes, room);
        }

        std::shared_ptr<BodyStore> store;  // set before the body is read; first, so that it goes last
        TMappedBuffer bytes;
        BodyHold hold;
        std::size_t declared = TZvFaceDriverHttpServer::kMaxBodyBytes;  // capped by kMaxBodyBytes

    private:
        void GiveBack() {
            if (store)
                store->pool.Give(std::move(bytes));
        }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            body_.declared = length ? static_cast<std::size_t>(
                                          std::min<std::uint64_t>(*length, TZvFaceDriverHttpServer::kMaxBodyBytes))
                                    : TZvFaceDriverHttpServer::kMaxBodyBytes;
            ec = {};
        }

        // Bytes read straight into the body's free room are already in place.
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            const std::size_t n = beast::buffer_bytes(buffers);
            TMappedBuffer& bytes = body_.bytes;
            if (!body_.Grow(bytes.size() + n)) {
                ec = make_error_code(boost::system::errc::not_enough_memory);
                return 0;
            }
            for (const auto b : beast::buffers_range_ref(buffers))
                bytes.Append(b.data(), b.size());
            ec = {};
            return n;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// A post that has been answered and waits for its event.
struct PendingPost {
    TFdCallBackType kind = TFdCallBackType::EventCallBack;
    std::string ip;
    PostBody::value_type body;
    std::string query;
    bool form = false;
    // Runs once the event has been handled; may be empty.
    std::function<void()> done;
};

class Session;

}  // namespace

struct TZvFaceDriverHttpServer::Impl {
    explicit Impl(const TCallbackServerLimits& l)
        : limits(l),
          maxConnections(FitToDescriptors(l.connections, l.pendingEvents)),
          store(std::make_shared<BodyStore>(l.bufferedBodyBytes)) {}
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
    // False when the post was dropped because OnCallBack is too far behind.
    bool Queue(PendingPost&& post);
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
    const std::shared_ptr<BodyStore> store;

    std::mutex postMutex;
    std::condition_variable postCv;
    std::deque<PendingPost> posts;
    bool stopping = false;
    bool dropping = false;       // in a run of dropped posts
    QString dropReportIp;        // set: the first drop of a run waits to be reported
    std::thread postThread;

    // One event loop per I/O thread, each connection on one of them for its
    // whole life: no locks between the threads on a connection's way.
    // Declared last: destroying them destroys the sessions still queued there,
    // which give their connection and body shares back to the members above.
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> works;
    std::atomic<std::size_t> nextIo{0};
    std::optional<tcp::acceptor> acceptor;  // on ios[0]
    std::optional<asio::steady_timer> sweep;  // on ios[0]
    std::chrono::milliseconds sweepEvery{250};
    std::vector<std::thread> ioThreads;
};

namespace {

// One connection: reads requests, answers each, hands callback posts on. Its
// deadline is kept here and enforced by the server's sweep, so that a request
// costs no timer of its own.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Impl = TZvFaceDriverHttpServer::Impl;
    using Clock = std::chrono::steady_clock;

    Session(Impl& server, tcp::socket&& socket, std::string peer)
        : srv_(server), socket_(std::move(socket)), peer_(std::move(peer)), buffer_(kReadBufferLimit) {
        beast::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // A read of the socket's own never waits on an I/O thread.
        socket_.non_blocking(true, ec);
    }
    ~Session() {
        if (counted_)
            srv_.Uncount(peer_);
        if (admitted_)
            srv_.Leave(this);
    }

    bool Admit() {
        admitted_ = counted_ = srv_.Admit(shared_from_this(), peer_);
        return admitted_;
    }
    // Starts reading on the connection's own thread.
    void Start() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
    }
    // From any thread: closes the connection; what it was doing ends at once.
    void Shutdown() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
    }
    // From any thread: whether the connection has outlived its deadline.
    bool Overdue(Clock::time_point now) const {
        const auto d = deadline_.load(std::memory_order_relaxed);
        return d != 0 && now.time_since_epoch().count() > d;
    }

private:
    enum class Then { ReadBody, Continue, Linger, FileChunk, Close };

    void Expire(std::chrono::milliseconds after) {
        deadline_.store((Clock::now() + after).time_since_epoch().count(), std::memory_order_relaxed);
    }

    // The first byte of a request may take the idle time; from then on the
    // whole request has its deadline. A waiting connection holds only a small buffer.
    void WaitForRequest() {
        if (srv_.closing)
            return Close();
        if (buffer_.size() > 0) {
            ReadHeader();
            return;
        }
        if (buffer_.capacity() > kReadChunk)
            buffer_.shrink_to_fit();
        Expire(srv_.limits.idleTimeout);
        socket_.async_read_some(buffer_.prepare(kFirstRead),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec)
                                        return self->Close();
                                    self->buffer_.commit(n);
                                    self->ReadHeader();
                                });
    }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(TZvFaceDriverHttpServer::kMaxHeaderBytes));
        parser_->body_limit(TZvFaceDriverHttpServer::kMaxBodyBytes);
        parser_->get().body().store = srv_.store;
        // One deadline for the whole request: nothing said on the way (an
        // interim "100 Continue" included) starts it again.
        Expire(srv_.limits.requestDeadline);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec)
                                        return self->Fail(ec);
                                    const auto& req = self->parser_->get();
                                    if (!self->parser_->is_done() &&
                                        beast::iequals(req[http::field::expect], "100-continue")) {
                                        self->Write(std::string("HTTP/1.1 100 Continue\r\n\r\n"), Then::ReadBody);
                                        return;
                                    }
                                    self->ReadBody();
                                });
    }

    void ReadBody() {
        if (parser_->is_done()) {
            CommandGet();
            return;
        }
        if (buffer_.size() == 0 && !parser_->chunked() && parser_->content_length_remaining()) {
            ReadBodyInPlace();
            return;
        }
        http::async_read_some(socket_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec)
                                      return self->Fail(ec);
                                  self->ReadBody();
                              });
    }

    // The rest of a body of declared length, once nothing of it waits in the
    // read buffer: each time the socket has bytes, room for what has arrived
    // (no more) is taken and they are read straight into it, in one read and
    // without a copy, then handed to the parser in place.
    void ReadBodyInPlace() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->Close();
            self->TakeArrived();
        });
    }

    void TakeArrived() {
        beast::error_code ec;
        const std::size_t left = static_cast<std::size_t>(*parser_->content_length_remaining());
        const std::size_t ready = std::clamp<std::size_t>(socket_.available(ec), 1, left);
        auto& body = parser_->get().body();
        if (ec || !body.Grow(body.bytes.size() + ready))
            return Fail(ec ? ec : make_error_code(boost::system::errc::not_enough_memory));
        char* room = body.bytes.data() + body.bytes.size();
        const std::size_t n =
            socket_.read_some(asio::buffer(room, std::min(left, body.bytes.capacity() - body.bytes.size())), ec);
        if (ec == asio::error::would_block)
            return ReadBodyInPlace();
        if (ec)
            return Fail(ec);
        parser_->put(asio::buffer(room, n), ec);
        if (ec)
            return Fail(ec);
        ReadBody();
    }

    void Fail(beast::error_code ec) {
        if (ec == http::error::header_limit)
            return Refuse(431);
        if (ec == http::error::body_limit)
            return Refuse(413);
        if (ec == boost::system::errc::not_enough_memory)
            return Refuse(503);  // the bodies held at once are at their budget
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec.category() != http::make_error_code(http::error::bad_method).category())
            return Close();  // gone, cut off at its deadline or broken: nobody to answer
        Refuse(400);
    }

    // Request handler, whatever the method: the answer first, then the event.
    void CommandGet() {
        auto& req = parser_->get();
        const std::string target(req.target().data(), req.target().size());
        const auto q = target.find('?');
        const std::string path = target.substr(0, q);
        keepAlive_ = AsksKeepAlive(req);
        head_ = req.method() == http::verb::head;

        // The URL never chooses the file: only the configured one is served.
        if (path.find("/GetFw/") != std::string::npos) {
            ServeFirmware(req[http::field::range]);
            return;
        }

        const CallBackPath* match = nullptr;
        for (const auto& cb : kCallBackPaths)
            if (path == cb.path)
                match = &cb;
        // Posts to any other path, wrong letter case included, are acknowledged and dropped.
        const std::string& answer = CannedAnswer(match && match->jsonAck, keepAlive_);
        if (match) {
            PendingPost p;
            p.kind = match->kind;
            p.ip = peer_;
            p.body = std::move(req.body());
            if (q != std::string::npos)
                p.query = target.substr(q + 1);
            p.form = IsFormEncoded(req[http::field::content_type]);
            post_ = std::move(p);
        }
        parser_.reset();
        Write(head_ ? answer.substr(0, answer.find("\r\n\r\n") + 4) : answer, Then::Continue);
    }

    // After the answer: the event goes to OnCallBack's thread. A connection
    // that is not kept alive is closed once its event has been handled, so a
    // sender that reads to the end knows its post has been taken.
    void AfterAnswer() {
        if (!post_) {
            if (keepAlive_)
                WaitForRequest();
            else
                Close();
            return;
        }
        PendingPost p = std::move(*post_);
        post_.reset();
        if (keepAlive_) {
            srv_.Queue(std::move(p));
            WaitForRequest();
            return;
        }
        p.done = [self = shared_from_this()] { self->Shutdown(); };
        if (!srv_.Queue(std::move(p)) || srv_.closing)
            return Close();
        Expire(srv_.limits.requestDeadline);
        // Answered: the sender may connect again at once. What waits for the
        // event is bounded by the pending posts, not by the connection limits.
        srv_.Uncount(peer_);
        counted_ = false;
    }

    void ServeFirmware(beast::string_view range) {
        keepAlive_ = false;
        const QString fw = srv_.Fw();
        const QFileInfo info(fw);
        file_ = std::make_unique<QFile>(info.absoluteFilePath());
        if (fw.isEmpty() || !info.isFile() || !file_->open(QIODevice::ReadOnly)) {
            file_.reset();
            Write(EmptyAnswer(500), Then::Close);
            return;
        }
        const qint64 size = file_->size();
        qint64 from = 0;
        qint64 to = size - 1;
        const bool partial = SingleRange(range, size, from, to);
        remaining_ = size > 0 ? to - from + 1 : 0;
        std::string head = StatusLine(partial ? 206 : 200) + ConnectionHeader(false) +
                           "Content-Disposition: attachment; filename=\"" + SafeHeaderFileName(info.fileName()) +
                           "\";\r\nContent-Length: " + std::to_string(remaining_) + "\r\n";
        if (partial)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                    std::to_string(size) + "\r\n";
        head += std::string("Content-Type: ") + kJsonType + "\r\n\r\n";
        if (head_ || !file_->seek(from))
            remaining_ = 0;
        parser_.reset();
        // One deadline for the whole answer, long enough for a reader at the
        // slowest rate allowed: a trickling reader cannot hold the connection
        // by taking each piece just in time.
        const auto rate = static_cast<qint64>(std::max<std::size_t>(1, srv_.limits.firmwareMinRate));
        const qint64 bytes = remaining_ + static_cast<qint64>(head.size());
        const std::chrono::milliseconds atMinRate(bytes / rate * 1000 + (bytes % rate * 1000 + rate - 1) / rate);
        Expire(std::max(srv_.limits.requestDeadline, atMinRate));
        Write(std::move(head), Then::FileChunk);
    }

    void SendFileChunk() {
        if (remaining_ <= 0 || !file_) {
            Close();
            return;
        }
        QByteArray chunk = file_->read(std::min(remaining_, kFileChunk));
        if (chunk.isEmpty()) {  // the file shrank under us: the length cannot be kept
            Close();
            return;
        }
        remaining_ -= chunk.size();
        Write(chunk.toStdString(), Then::FileChunk);
    }

    // A refusal: the answer, then whatever the sender still sends is read and
    // dropped until it stops or the deadline ends, so that it can read the answer.
    void Refuse(unsigned status) {
        keepAlive_ = false;
        post_.reset();
        parser_.reset();
        Write(EmptyAnswer(status), Then::Linger);
    }

    void Linger() {
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        Expire(srv_.limits.requestDeadline);
        Drain();
    }

    void Drain() {
        buffer_.consume(buffer_.size());
        socket_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kMaxDrainBytes)
                                        return self->Close();
                                    self->Drain();
                                });
    }

    // Under the deadline of what the answer belongs to: writing does not extend it.
    void Write(std::string text, Then then) {
        out_ = std::move(text);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  // The whole post was read: its event is not lost
                                  // because the answer could not be finished.
                                  if (self->post_)
                                      self->srv_.Queue(std::exchange(*self->post_, PendingPost()));
                                  self->post_.reset();
                                  return self->Close();
                              }
                              switch (then) {
                              case Then::ReadBody: self->ReadBody(); break;
                              case Then::Continue: self->AfterAnswer(); break;
                              case Then::Linger: self->Linger(); break;
                              case Then::FileChunk: self->SendFileChunk(); break;
                              case Then::Close: self->Close(); break;
                              }
                          });
    }

    void Close() {
        if (closed_)
            return;
        closed_ = true;
        deadline_.store(0, std::memory_order_relaxed);
        file_.reset();
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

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

}  // namespace

void TZvFaceDriverHttpServer::Impl::Start(const QString& host, quint16 wantedPort) {
    const unsigned threads = TZvFaceDriverHttpServer::IoThreads();
    try {
        for (unsigned i = 0; i < threads; ++i) {
            ios.push_back(std::make_unique<asio::io_context>(1));
            works.push_back(asio::make_work_guard(*ios.back()));
        }
        const tcp::endpoint ep(asio::ip::make_address(host.toStdString()), wantedPort);
        acceptor.emplace(*ios[0]);
        acceptor->open(ep.protocol());
        // Without SO_REUSEPORT, which would let a second instance share the port silently.
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(ep);
        // Many terminals may connect in the same instant; a deep queue spares them SYN retries.
        acceptor->listen(asio::socket_base::max_listen_connections);
        port = acceptor->local_endpoint().port();
        postThread = std::thread([this] { DeliverLoop(); });
        // Deadlines are kept to a quarter of the shorter one.
        sweepEvery = std::clamp(std::min(limits.idleTimeout, limits.requestDeadline) / 4,
                                std::chrono::milliseconds(10), std::chrono::milliseconds(250));
        sweep.emplace(*ios[0]);
        Sweep();
        // A few accepts waiting at once, so that a burst of connections is taken quickly.
        for (unsigned i = 0; i < threads; ++i)
            Accept();
        for (auto& io : ios)
            ioThreads.emplace_back([ctx = io.get()] {
                for (;;) {
                    try {
                        ctx->run();
                        return;
                    } catch (...) {
                        // A failure inside one connection's work ends that work, not the thread.
                    }
                }
            });
        active = true;
    } catch (const std::exception& e) {
        QString why = QString::fromLocal8Bit(e.what());
        if (const auto* se = dynamic_cast<const boost::system::system_error*>(&e))
            why = QString::fromLocal8Bit(se->code().message().c_str());
        listenError = QStringLiteral("Cannot listen on %1:%2: %3").arg(host).arg(wantedPort).arg(why);
        port = 0;
        Stop();
    }
}

void TZvFaceDriverHttpServer::Impl::Stop() {
    if (!ios.empty()) {
        // Every connection closes; work already under way ends at once, and a
        // post that was read whole still goes to OnCallBack. Then the I/O
        // threads run out of work.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(connMutex);
            closing = true;
            for (const auto& [p, weak] : live)
                if (auto s = weak.lock())
                    open.push_back(std::move(s));
        }
        asio::post(*ios[0], [this] {
            beast::error_code ec;
            if (acceptor)
                acceptor->close(ec);
            if (sweep)
                sweep->cancel();
        });
        for (const auto& s : open)
            s->Shutdown();
        open.clear();
        works.clear();
        for (auto& t : ioThreads)
            if (t.joinable())
                t.join();
        ioThreads.clear();
    }
    {
        std::lock_guard lock(postMutex);
        stopping = true;
    }
    postCv.notify_all();
    if (postThread.joinable())
        postThread.join();
    works.clear();
    sweep.reset();
    acceptor.reset();
    // The acceptor's loop first: its pending accepts hold sockets of the others.
    // Dropping a loop drops its sessions, and their sockets close.
    for (auto& io : ios)
        io.reset();
    ios.clear();
}

void TZvFaceDriverHttpServer::Impl::Accept() {
    // New connections go to the I/O threads in turn.
    asio::io_context& home = *ios[nextIo++ % ios.size()];
    acceptor->async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || closing)
            return;
        if (ec) {
            // Out of descriptors or memory for a moment: try again shortly, without spinning.
            auto retry = std::make_shared<asio::steady_timer>(*ios[0], std::chrono::milliseconds(50));
            retry->async_wait([this, retry](beast::error_code e) {
                if (!e && !closing)
                    Accept();
            });
            return;
        }
        beast::error_code e;
        const auto remote = socket.remote_endpoint(e);
        if (!e) {
            try {
                // Excess connections are closed at once, with their session.
                auto session = std::make_shared<Session>(*this, std::move(socket), PeerText(remote.address()));
                if (session->Admit())
                    session->Start();
            } catch (...) {
                // Without memory for one more connection: it closes.
            }
        }
        Accept();
    });
}

void TZvFaceDriverHttpServer::Impl::Sweep() {
    sweep->expires_after(sweepEvery);
    sweep->async_wait([this](beast::error_code ec) {
        if (ec || closing)
            return;
        const auto now = Session::Clock::now();
        std::vector<std::shared_ptr<Session>> overdue;
        {
            std::lock_guard lock(connMutex);
            for (const auto& [session, weak] : live)
                if (session->Overdue(now))
                    if (auto s = weak.lock())
                        overdue.push_back(std::move(s));
        }
        for (const auto& s : overdue)
            s->Shutdown();
        store->pool.ReleaseIfQuiet(now);
        Sweep();
    });
}

bool TZvFaceDriverHttpServer::Impl::Admit(const std::shared_ptr<Session>& session, const std::string& peer) {
    std::lock_guard lock(connMutex);
    std::size_t& mine = perPeer[peer];
    if (closing || connections >= maxConnections || mine >= limits.connectionsPerPeer) {
        if (mine == 0)
            perPeer.erase(peer);
        return false;
    }
    ++mine;
    ++connections;
    live.emplace(session.get(), session);
    return true;
}

void TZvFaceDriverHttpServer::Impl::Uncount(const std::string& peer) {
    std::lock_guard lock(connMutex);
    --connections;
    const auto it = perPeer.find(peer);
    if (it != perPeer.end() && --it->second == 0)
        perPeer.erase(it);
}

void TZvFaceDriverHttpServer::Impl::Leave(Session* session) {
    std::lock_guard lock(connMutex);
    live.erase(session);
}

bool TZvFaceDriverHttpServer::Impl::Queue(PendingPost&& post) {
    std::lock_guard lock(postMutex);
    if (posts.size() >= limits.pendingEvents) {
        if (!dropping) {
            dropping = true;
            dropReportIp = QString::fromStdString(post.ip);
            postCv.notify_one();
        }
        return false;
    }
    dropping = false;
    posts.push_back(std::move(post));
    postCv.notify_one();
    return true;
}

void TZvFaceDriverHttpServer::Impl::DeliverLoop() {
    std::unique_lock lock(postMutex);
    for (;;) {
        postCv.wait(lock, [this] { return stopping || !posts.empty() || !dropReportIp.isNull(); });
        if (!dropReportIp.isNull()) {
            const QString ip = std::exchange(dropReportIp, QString());
            lock.unlock();
            Report(ip, QStringLiteral("Overflow"),
                   QStringLiteral("Обработка событий терминалов не успевает: новые события отбрасываются"));
            lock.lock();
            continue;
        }
        if (posts.empty()) {
            if (stopping)
                return;
            continue;
        }
        PendingPost post = std::move(posts.front());
        posts.pop_front();
        lock.unlock();
        DoCallBack(post);
        try {
            if (post.done)
                post.done();
        } catch (...) {
            // The connection then closes at its deadline.
        }
        post = PendingPost();
        lock.lock();
    }
}

void TZvFaceDriverHttpServer::Impl::DoCallBack(PendingPost& post) {
    const QString ip = QString::fromStdString(post.ip);
    QString failure;
    try {
        const auto handler = OnCallBack();
        if (!handler)
            return;
        QStringList params;
        AppendParams(post.query, params);
        if (post.form)
            AppendParams(post.body.bytes.view(), params);
        const auto body = std::make_shared<PostBody::value_type>(std::move(post.body));
        handler(post.kind, ip, TFdCallBackData(body, body->bytes.view()), params);
        return;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    Report(ip, QStringLiteral("Exception"), failure);
}

void TZvFaceDriverHttpServer::Impl::Report(const QString& ip, const QString& code, const QString& text) noexcept {
    // The report itself must not end the delivering thread either.
    try {
        if (const auto handler = OnError())
            handler(ip, code, text);
    } catch (...) {
    }
}

// ---- TZvFaceDriverHttpServer ----

TZvFaceDriverHttpServer::TZvFaceDriverHttpServer(quint16 port, const QString& host, TCallbackServerLimits limits)
    : FIdHTTPServer(std::make_unique<Impl>(limits)) {
    FIdHTTPServer->Start(host, port);
}

TZvFaceDriverHttpServer::~TZvFaceDriverHttpServer() = default;

bool TZvFaceDriverHttpServer::Active() const { return FIdHTTPServer->active; }
QString TZvFaceDriverHttpServer::ListenError() const { return FIdHTTPServer->listenError; }
quint16 TZvFaceDriverHttpServer::Port() const { return FIdHTTPServer->port; }

void TZvFaceDriverHttpServer::SetOnCallBack(TFdOnCallBack handler) {
    std::lock_guard lock(FIdHTTPServer->handlersMutex);
    FIdHTTPServer->onCallBack = std::move(handler);
}

TFdOnCallBack TZvFaceDriverHttpServer::OnCallBack() const { return FIdHTTPServer->OnCallBack(); }

void TZvFaceDriverHttpServer::SetOnError(TFdOnErrorProc handler) {
    std::lock_guard lock(FIdHTTPServer->handlersMutex);
    FIdHTTPServer->onError = std::move(handler);
}

TFdOnErrorProc TZvFaceDriverHttpServer::OnError() const { return FIdHTTPServer->OnError(); }

void TZvFaceDriverHttpServer::SetFw(const QString& path) {
    std::lock_guard lock(FIdHTTPServer->handlersMutex);
    FIdHTTPServer->fw = path;
}

QString TZvFaceDriverHttpServer::Fw() const { return FIdHTTPServer->Fw(); }

unsigned TZvFaceDriverHttpServer::IoThreads() {
    // A few terminals need one; more only pay off under load, on a machine
    // that runs other work too.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

QStringList TZvFaceDriverHttpServer::GetLocalAdres() {
    QStringList list;
    bool loopback = false;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString s = a.toString();
        if (s == QLatin1String("127.0.0.1"))
            loopback = true;
        else if (!list.contains(s))
            list << s;
    }
    if (loopback)
        list << QStringLiteral("127.0.0.1");
    return list;
}

QDateTime TZvFaceDriverHttpServer::UnixMsecToDateTime(qint64 milliseconds, bool toLocal) {
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(milliseconds / 1000, QTimeZone::utc());
    return toLocal ? utc.toLocalTime() : utc;
}

QDateTime TZvFaceDriverHttpServer::UnixMsecToDateTime(const QString& milliseconds, bool toLocal) {
    bool ok = false;
    const qint64 ms = milliseconds.trimmed().toLongLong(&ok);
    return ok ? UnixMsecToDateTime(ms, toLocal) : QDateTime();
}

}  // namespace zv
