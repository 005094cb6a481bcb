#include "CallbackSession.h"

#include "ZvFaceDriverHttpServerImpl.h"

#include <QFileInfo>

#include <algorithm>

namespace zv::callback {

namespace {

const char kJsonAck[] = R"({"result":1,"success":true})";
const char kDefaultAnswer[] = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
const char kDefaultAnswerType[] = "text/html; charset=utf-8";
const char kJsonType[] = "application/json";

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

}  // namespace

Session::Session(Impl& server, tcp::socket&& socket, std::string peer)
    : srv_(server), socket_(std::move(socket)), peer_(std::move(peer)), buffer_(kReadBufferLimit) {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    // A read of the socket's own never waits on an I/O thread.
    socket_.non_blocking(true, ec);
}

Session::~Session() {
    if (counted_)
        srv_.Uncount(peer_);
    if (admitted_)
        srv_.Leave(this);
}

bool Session::Admit() {
    admitted_ = counted_ = srv_.Admit(shared_from_this(), peer_);
    return admitted_;
}

void Session::Start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
}

void Session::Shutdown() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

bool Session::Overdue(Clock::time_point now) const {
    const auto d = deadline_.load(std::memory_order_relaxed);
    return d != 0 && now.time_since_epoch().count() > d;
}

void Session::Expire(std::chrono::milliseconds after) {
    deadline_.store((Clock::now() + after).time_since_epoch().count(), std::memory_order_relaxed);
}

void Session::WaitForRequest() {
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

void Session::ReadHeader() {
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

void Session::ReadBody() {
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

void Session::ReadBodyInPlace() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return self->Close();
        self->TakeArrived();
    });
}

void Session::TakeArrived() {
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

void Session::Fail(beast::error_code ec) {
    if (ec == http::error::header_limit)
        return Refuse(431);
    if (ec == http::error::body_limit)
        return Refuse(413);
    if (ec == boost::system::errc::not_enough_memory) {
        srv_.Refused(peer_);
        return Refuse(503);  // the bodies held at once are at their budget
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec.category() != http::make_error_code(http::error::bad_method).category())
        return Close();  // gone, cut off at its deadline or broken: nobody to answer
    Refuse(400);
}

void Session::CommandGet() {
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
        // Its place among the waiting posts first: a post that cannot be
        // handed on is refused, never answered "200" and then dropped.
        PostSlot slot = srv_.TakeSlot(peer_);
        if (!slot)
            return Refuse(503);
        PendingPost p;
        p.slot = std::move(slot);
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

void Session::AfterAnswer() {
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
    srv_.Queue(std::move(p));
    if (srv_.closing)
        return Close();
    Expire(srv_.limits.requestDeadline);
    // Answered: the sender may connect again at once. What waits for the
    // event is bounded by the pending posts, not by the connection limits.
    srv_.Uncount(peer_);
    counted_ = false;
}

void Session::ServeFirmware(beast::string_view range) {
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

void Session::SendFileChunk() {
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

void Session::Refuse(unsigned status) {
    keepAlive_ = false;
    post_.reset();
    parser_.reset();
    Write(EmptyAnswer(status), Then::Linger);
}

void Session::Linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    Expire(srv_.limits.requestDeadline);
    Drain();
}

void Session::Drain() {
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->drained_ += n;
                                if (ec || self->drained_ > kMaxDrainBytes)
                                    return self->Close();
                                self->Drain();
                            });
}

void Session::Write(std::string text, Then then) {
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

void Session::Close() {
    if (closed_)
        return;
    closed_ = true;
    deadline_.store(0, std::memory_order_relaxed);
    file_.reset();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

}  // namespace zv::callback
