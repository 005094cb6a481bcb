/*
 * Tests of TZvFaceDriverHttpServer, the HTTP server that terminals post callbacks to and fetch
 * firmware from. Most tests speak raw HTTP over sockets bound to different 127.0.0.N addresses, so
 * the server sees distinct senders. They compare answers byte for byte and check the events the
 * handler receives through Recorder. CallbackServer starts a server with default limits on a free
 * port in SetUp, while LimitedServer's Start takes each test's own TCallbackServerLimits. Later
 * tests press the limits: deadlines, connection counts, header and body size, the pending-event
 * bound, the memory budget and the firmware transfer rate.
 */
#include "ZvFaceDriverApi.h"
#include "ZvFaceDriverHttpServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using namespace zv;
using namespace std::chrono_literals;

namespace {

// One handler call as recorded. data is a TFdCallBackData copy, so tests can read the body after
// the server is reset.
struct Event {
    TFdCallBackType kind;
    QString ip;
    TFdCallBackData data;  // kept past the handler, as the window's queue keeps it
    QStringList params;
};

// Collects the server's events; safe to call from its connection threads.
class Recorder {
public:
    // The lambda captures this, so the Recorder must outlive the server that calls it. Each call
    // appends under the mutex and wakes any waitFor.
    TFdOnCallBack handler() {
        return [this](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data, const QStringList& params) {
            std::lock_guard lock(mutex_);
            events_.push_back({kind, ip, data, params});
            cv_.notify_all();
        };
    }
    // Returns true once at least n events have arrived, or false when the timeout passes first.
    // The predicate guards against spurious wakeups.
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }
    // Returns a copy taken under the lock, so callers can inspect it while more events arrive.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// A TCP socket from `source` (any 127.0.0.N) to the server; a receive buffer
// of `receiveBuffer` bytes when given, for a reader that takes little at a time.
int ConnectFrom(quint16 port, const char* source, int receiveBuffer = 0) {
    // Binding to source before connect makes the server see that address as the sender. On Linux
    // every 127.0.0.N reaches the loopback interface.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A 10 s receive timeout keeps ReadToEnd and ReadAnswer from blocking forever if the server
    // never answers or closes.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The buffer is set before connect, so the small size governs the whole connection and the
    // server's sends stall as soon as the reader falls behind.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take fewer bytes than asked, so it loops. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of SIGPIPE, so the caller sees false rather than the process
// ending.
bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the server closes the connection; the server answers and fires
// its event before it closes, so any event of this request has run on return.
std::string ReadToEnd(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        // recv returns 0 when the server closes and -1 on timeout or error. Both end the read, so
        // a timeout gives whatever arrived so far.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Returns "connect failed" as the answer, so a comparison fails with a readable value.
std::string RawExchange(quint16 port, const std::string& request, const char* source = "127.0.0.1") {
    const int fd = ConnectFrom(port, source);
    if (fd < 0)
        return "connect failed";
    // The send result is not checked; the answer read afterwards shows whether the server took the
    // request.
    SendAll(fd, request);
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
}

// Content-Length comes from the body size, and each extra header line must end in \r\n. Post("/x",
// "{}") gives "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}".
std::string Post(const std::string& target, const std::string& body, const std::string& extraHeaders = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The acknowledgement for EventCallBack and IdentifyCallBack. Content-Length 27 is the length of
// the JSON body, and Connection: close appears because the request did not ask to keep the
// connection.
const std::string kAckAnswer =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 27\r\nContent-Type: application/json\r\n\r\n"
    R"({"result":1,"success":true})";
// The answer every other path gets; 39 is the length of the HTML body.
const std::string kDefaultAnswer =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 39\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<HTML><BODY><B>200 OK</B></BODY></HTML>";

class CallbackServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 takes any free port, and Port() reports the one bound, so tests never collide on
        // a fixed port.
        server = std::make_unique<TZvFaceDriverHttpServer>(0, "127.0.0.1");
        ASSERT_TRUE(server->Active()) << server->ListenError().toStdString();
        server->SetOnCallBack(recorder.handler());
    }
    // Returns an httplib client with a 5 s connect timeout and a 10 s read timeout. set_interface
    // binds it to source, so events carry that address as ip.
    httplib::Client client(const char* source = nullptr) {
        httplib::Client c("127.0.0.1", server->Port());
        c.set_connection_timeout(5);
        c.set_read_timeout(10);
        if (source)
            c.set_interface(source);
        return c;
    }

    Recorder recorder;
    std::unique_ptr<TZvFaceDriverHttpServer> server;
};

}  // namespace

// Each case is one request on its own connection. expected counts the events so far, so a request
// that raises an event it should not, or none when it should, fails at once. Matching is exact and
// case-sensitive: a trailing slash or a percent-escape does not match. A GET on a callback path
// raises the event too. Only EventCallBack and IdentifyCallBack get the JSON acknowledgement; the
// other callback paths get the HTML answer.
TEST_F(CallbackServer, EachPathGetsItsAnswerByteForByteAndOnlyCallbackPathsRaiseEvents) {
    struct Case {
        std::string request;
        const std::string* answer;
        bool event;
        TFdCallBackType kind;
    } cases[] = {
        {Post("/EventCallBack", "{}"), &kAckAnswer, true, TFdCallBackType::EventCallBack},
        {Post("/IdentifyCallBack", "{}"), &kAckAnswer, true, TFdCallBackType::IdentifyCallBack},
        {Post("/ImgRegCallBack", "{}"), &kDefaultAnswer, true, TFdCallBackType::ImgRegCallBack},
        {Post("/DeviceHeartBeat", "{}"), &kDefaultAnswer, true, TFdCallBackType::DeviceHeartBeat},
        {Post("/CardRegCallBack", "{}"), &kDefaultAnswer, true, TFdCallBackType::CardRegCallBack},
        {"GET /IdentifyCallBack HTTP/1.1\r\nHost: t\r\n\r\n", &kAckAnswer, true, TFdCallBackType::IdentifyCallBack},
        {Post("/identifycallback", "{}"), &kDefaultAnswer, false, {}},
        {Post("/QRCodeCallback", "{}"), &kDefaultAnswer, false, {}},
        {Post("/IdentifyCallBack/", "{}"), &kDefaultAnswer, false, {}},
        {Post("/Identify%43allBack", "{}"), &kDefaultAnswer, false, {}},
        {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", &kDefaultAnswer, false, {}},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        // The trace shows only the request line, up to the first \r.
        SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
        EXPECT_EQ(RawExchange(server->Port(), c.request), *c.answer);
        if (c.event)
            ++expected;
        // Checking right after RawExchange relies on the event having run before the server
        // closes, as the note at ReadToEnd says.
        const auto events = recorder.events();
        ASSERT_EQ(events.size(), expected);
        if (c.event)
            EXPECT_EQ(events.back().kind, c.kind);
    }
}

// The handler blocks until the test sets answered. If the server waited for the handler before
// answering, the client's 10 s read timeout would end first, and the ASSERT on res would fail.
TEST_F(CallbackServer, EventRunsAfterTheAnswerWithTheSenderAddressAndBody) {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    std::atomic<bool> answeredBeforeEvent{false};
    Event seen{};
    server->SetOnCallBack([&](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data,
                              const QStringList& p) {
        std::unique_lock lock(m);
        // The terminal must already hold its answer while the handler is still busy.
        answeredBeforeEvent = cv.wait_for(lock, 30s, [&] { return answered; });
        seen = {kind, ip, data, p};
    });
    auto cli = client("127.0.0.7");
    // The body holds CRLF and a second JSON object, to show it is passed on as received bytes,
    // neither parsed nor split.
    const auto res = cli.Post("/IdentifyCallBack", "{\"personId\":\"7\"}\r\n{\"x\":1}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"result":1,"success":true})");
    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    // Because reset returns only after the handler has finished, seen can be read without the
    // lock.
    server.reset();  // waits for the connection, and so for the handler
    EXPECT_TRUE(answeredBeforeEvent);
    EXPECT_EQ(seen.kind, TFdCallBackType::IdentifyCallBack);
    EXPECT_EQ(seen.ip, "127.0.0.7");
    // The body as it came, still there when the server is gone.
    EXPECT_EQ(seen.data.Bytes(), "{\"personId\":\"7\"}\r\n{\"x\":1}");
    EXPECT_TRUE(seen.params.isEmpty());
}

// Query parameters come first and form fields after them, each as name=value. "+" becomes a space
// and %-escapes are decoded, including multi-byte UTF-8, and "empty=" keeps its empty value. The
// raw form body still arrives unchanged as data.
TEST_F(CallbackServer, QueryAndFormFieldsArriveAsParameters) {
    const std::string body = "a=1&b=x+y%21&name=%D0%90%D0%BD%D0%BD%D0%B0";
    const auto answer = RawExchange(server->Port(),
                                    Post("/DeviceHeartBeat?x=1&empty=", body,
                                         "Content-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_EQ(answer, kDefaultAnswer);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TFdCallBackType::DeviceHeartBeat);
    EXPECT_EQ(events[0].params, QStringList({"x=1", "empty=", "a=1", "b=x y!", QStringLiteral("name=Анна")}));
    EXPECT_EQ(events[0].data.Bytes(), body);
}

// The same text goes out as UTF-8, UTF-8 with its mark, and UTF-16 in both byte orders with their
// marks. Utf8() must give plain UTF-8 without a mark each time.
TEST_F(CallbackServer, CyrillicBodyArrivesIntactInEachEncoding) {
    const QString text = QStringLiteral("{\"name\":\"Пётр Иванов\",\r\n\"temperature\":\"36.6\"}\n");
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16le("\xFF\xFE", 2);
    // Each 16-bit code unit is split into its low and high byte. The text is all in the basic
    // plane, so one unit per character suffices.
    for (QChar c : text) {
        utf16le += static_cast<char>(c.unicode() & 0xFF);
        utf16le += static_cast<char>(c.unicode() >> 8);
    }
    QByteArray utf16be("\xFE\xFF", 2);
    for (QChar c : text) {
        utf16be += static_cast<char>(c.unicode() >> 8);
        utf16be += static_cast<char>(c.unicode() & 0xFF);
    }
    const QByteArray bodies[] = {utf8, "\xEF\xBB\xBF" + utf8, utf16le, utf16be};
    for (const auto& b : bodies) {
        EXPECT_EQ(RawExchange(server->Port(), Post("/IdentifyCallBack", b.toStdString())), kAckAnswer);
    }
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events)
        EXPECT_EQ(QString::fromUtf8(e.data.Utf8()), text);
}

// What the reader gets of a body: UTF-8 as it came, without a copy, unless
// the body is marked as another encoding or is no valid UTF-8.
TEST(CallbackBody, TextForTheReaderIsTheBytesThemselvesWhenTheyAreUtf8) {
    // When the text is shared, its data pointer equals Bytes().data() plus sharedFrom: 0 for plain
    // UTF-8, or 3, the length of the UTF-8 mark, when the mark leads.
    const QByteArray utf8 = QStringLiteral("{\"name\":\"Пётр\"}").toUtf8();
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray text;
        qsizetype sharedFrom;  // offset of the text inside the bytes; -1: a converted copy
    } cases[] = {
        {"utf-8", utf8, utf8, 0},
        {"utf-8 with its mark", "\xEF\xBB\xBF" + utf8, utf8, 3},
        {"utf-16, little end first", QByteArray("\xFF\xFE{\0}\0", 6), "{}", -1},
        {"utf-16, big end first", QByteArray("\xFE\xFF\0{\0}", 6), "{}", -1},
        // Not UTF-8: the local code page, UTF-8 here, makes it a replacement character.
        {"no valid utf-8", "{\"n\":\"\xC0\"}", "{\"n\":\"\xEF\xBF\xBD\"}", -1},
        {"empty", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFdCallBackData data(c.bytes);
        const QByteArray text = data.Utf8();
        EXPECT_EQ(text, c.text);
        // The pointer check is skipped for empty text, which gives no data pointer to compare.
        if (c.sharedFrom >= 0 && !text.isEmpty())
            EXPECT_EQ(text.constData(), data.Bytes().data() + c.sharedFrom);
    }
}

// A body one byte over kMaxBodyBytes with a declared length gets 413, and no event follows.
TEST_F(CallbackServer, OversizedBodyIsRefusedWithoutEventAndTheServerGoesOn) {
    const std::string big(TZvFaceDriverHttpServer::kMaxBodyBytes + 1, 'x');
    auto cli = client();
    const auto res = cli.Post("/IdentifyCallBack", big, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);

    // The same without a length: the body is read in chunks and cut off at the bound.
    auto chunked = client();
    // This provider sends 64 KiB blocks until more than twice the bound has gone, then ends the
    // body. The server must stop reading at the bound rather than buffer the whole of it.
    size_t sent = 0;
    const auto res2 = chunked.Post(
        "/IdentifyCallBack",
        [&](size_t, httplib::DataSink& sink) {
            const std::string block(64 * 1024, 'y');
            if (sent > TZvFaceDriverHttpServer::kMaxBodyBytes * 2) {
                sink.done();
                return true;
            }
            sent += block.size();
            return sink.write(block.data(), block.size());
        },
        "application/json");
    // Cut off mid-body, the client may see the refusal or only the closed connection
    // (httplib's client reports the cut as "Canceled"); either way no event follows.
    if (res2)
        EXPECT_EQ(res2->status, 413);

    // A body exactly at the bound is taken.
    const std::string fits(TZvFaceDriverHttpServer::kMaxBodyBytes, 'z');
    // A body exactly kMaxBodyBytes long is taken, and it is the only one of the three that raises
    // an event.
    const auto res3 = client().Post("/IdentifyCallBack", fits, "application/json");
    ASSERT_TRUE(res3);
    EXPECT_EQ(res3->status, 200);
    ASSERT_TRUE(recorder.waitFor(1));
    // The pause gives any late event from the refused posts time to appear before the count.
    std::this_thread::sleep_for(100ms);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].data.Bytes() == fits);
}

TEST_F(CallbackServer, FirmwareIsOnlyEverTheConfiguredFile) {
    // The file name holds a space and quotes. In the answer's filename the quotes become
    // underscores, so "fw \"v2\".bin" is sent as "fw _v2_.bin".
    QTemporaryDir dir;
    const QString fw = dir.filePath("fw \"v2\".bin");
    {
        QFile f(fw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x00\x01firmware\xFF", 11));
    }
    const std::string get = "GET %1 HTTP/1.1\r\nHost: t\r\n\r\n";
    auto request = [&](const char* target) { return QString::fromStdString(get).arg(target).toStdString(); };
    // Each of these targets, including the one that starts with /x, the percent-escaped ones and
    // those with ../ or a query naming another file, gets the configured file's bytes and never a
    // file named in the request.
    const char* targets[] = {"/GetFw/", "/GetFw/../x", "/x/GetFw/anything", "/GetFw/..%2F..%2Fetc%2Fpasswd",
                             "/GetFw/../../../../etc/passwd?f=/etc/passwd"};

    // No file configured, then a file that does not exist: 500 and a closed connection.
    for (const QString& configured : {QString(), dir.filePath("missing.bin"), dir.path()}) {
        server->SetFw(configured);
        for (const char* t : targets) {
            SCOPED_TRACE(t);
            const std::string answer = RawExchange(server->Port(), request(t));
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
            EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        }
    }

    server->SetFw(fw);
    for (const char* t : targets) {
        SCOPED_TRACE(t);
        const std::string answer = RawExchange(server->Port(), request(t));
        EXPECT_EQ(answer,
                  "HTTP/1.1 200 OK\r\nConnection: close\r\n"
                  "Content-Disposition: attachment; filename=\"fw _v2_.bin\";\r\n"
                  "Content-Length: 11\r\nContent-Type: application/json\r\n\r\n" +
                      std::string("\x00\x01firmware\xFF", 11));
    }
    // Firmware requests raise no callback events.
    EXPECT_TRUE(recorder.events().empty());
}

// The handler throws for three posts in a row, and each post is still acknowledged. Each throw
// reaches SetOnError with the sender address, "Exception" and the exception text. Swapping in the
// recorder afterwards shows the server still delivers events.
TEST_F(CallbackServer, ThrowingHandlerIsReportedAndTheServerKeepsAnswering) {
    std::mutex m;
    std::vector<QStringList> errors;
    server->SetOnError([&](const QString& ip, const QString& code, const QString& text) {
        std::lock_guard lock(m);
        errors.push_back({ip, code, text});
    });
    server->SetOnCallBack([](TFdCallBackType, const QString&, const TFdCallBackData&, const QStringList&) {
        throw std::runtime_error("handler broke");
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RawExchange(server->Port(), Post("/IdentifyCallBack", "{}"), "127.0.0.9"), kAckAnswer);
    server->SetOnCallBack(recorder.handler());
    EXPECT_EQ(RawExchange(server->Port(), Post("/EventCallBack", "{}")), kAckAnswer);
    EXPECT_EQ(recorder.events().size(), 1u);
    std::lock_guard lock(m);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], QStringList({"127.0.0.9", "Exception", "handler broke"}));
}

// Even when the error report itself throws, the post is answered and later posts still reach the
// handler.
TEST_F(CallbackServer, ThrowingErrorReportDoesNotEndTheServer) {
    server->SetOnError([](const QString&, const QString&, const QString&) { throw std::runtime_error("log broke"); });
    server->SetOnCallBack([](TFdCallBackType, const QString&, const TFdCallBackData&, const QStringList&) {
        throw std::runtime_error("handler broke");
    });
    EXPECT_EQ(RawExchange(server->Port(), Post("/IdentifyCallBack", "{}")), kAckAnswer);
    server->SetOnCallBack(recorder.handler());
    EXPECT_EQ(RawExchange(server->Port(), Post("/EventCallBack", "{}")), kAckAnswer);
    EXPECT_EQ(recorder.events().size(), 1u);
}

// With no handler set, each path still gets its usual answer.
TEST_F(CallbackServer, WithoutHandlerPostsAreStillAcknowledged) {
    server->SetOnCallBack(nullptr);
    EXPECT_EQ(RawExchange(server->Port(), Post("/IdentifyCallBack", "{}")), kAckAnswer);
    EXPECT_EQ(RawExchange(server->Port(), Post("/DeviceHeartBeat", "{}")), kDefaultAnswer);
}

// There are 40 threads with 25 posts each, every post on a new connection from the thread's own
// address. Each pair of address and body is unique, so a map of 1000 entries, each seen once,
// shows nothing was dropped or doubled.
TEST_F(CallbackServer, ManyTerminalsAtOnceEachPostDeliveredExactlyOnce) {
    constexpr int kTerminals = 40;
    constexpr int kPostsEach = 25;
    std::atomic<int> acknowledged{0};
    std::vector<std::thread> terminals;
    for (int t = 0; t < kTerminals; ++t) {
        terminals.emplace_back([&, t] {
            const std::string source = "127.0.0." + std::to_string(10 + t);
            for (int i = 0; i < kPostsEach; ++i) {
                auto cli = client(source.c_str());
                const auto res = cli.Post("/IdentifyCallBack", "{\"seq\":" + std::to_string(i) + "}", "application/json");
                if (res && res->status == 200 && res->body == R"({"result":1,"success":true})")
                    ++acknowledged;
            }
        });
    }
    for (auto& t : terminals)
        t.join();
    EXPECT_EQ(acknowledged, kTerminals * kPostsEach);
    ASSERT_TRUE(recorder.waitFor(kTerminals * kPostsEach));
    // The pause after waitFor gives a doubled event time to arrive before the count.
    std::this_thread::sleep_for(100ms);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), size_t(kTerminals * kPostsEach));
    std::map<std::pair<QString, QString>, int> seen;
    for (const auto& e : events)
        ++seen[{e.ip, QString::fromUtf8(e.data.Utf8())}];
    EXPECT_EQ(seen.size(), size_t(kTerminals * kPostsEach));
    for (int t = 0; t < kTerminals; ++t)
        for (int i = 0; i < kPostsEach; ++i)
            EXPECT_EQ((seen[{QString("127.0.0.%1").arg(10 + t), QString("{\"seq\":%1}").arg(i)}]), 1);
}

// Each of the 16 connections declares 100 bytes but sends 5, so the server waits on its body. The
// 20 posts from another address must still be answered within their 5 s read timeout.
TEST_F(CallbackServer, SlowSendersDoNotHoldUpOtherTerminals) {
    // More slow senders than a default-sized pool has threads.
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) {
        const int fd = ConnectFrom(server->Port(), "127.0.0.3");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"a\":"));
        slow.push_back(fd);
    }
    // The pause lets the server accept and start reading all 16 slow connections before the others
    // come.
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 20; ++i) {
        // Well before the slow ones' deadline (10 s): served, not held up by them.
        auto cli = client("127.0.0.4");
        cli.set_read_timeout(5);
        const auto res = cli.Post("/IdentifyCallBack", "{}", "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }
    ASSERT_TRUE(recorder.waitFor(20));
    // The slow ones are still waiting for their answer and raised nothing yet.
    for (const auto& e : recorder.events())
        EXPECT_EQ(e.ip, "127.0.0.4");
    for (int fd : slow)
        ::close(fd);
}

// A second server on a taken port reports failure instead of aborting: Active() is false,
// ListenError names the port, and Port() is 0.
TEST(CallbackServerStart, PortAlreadyTakenIsReportedNotFatal) {
    TZvFaceDriverHttpServer first(0, "127.0.0.1");
    ASSERT_TRUE(first.Active());
    TZvFaceDriverHttpServer second(first.Port(), "127.0.0.1");
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(second.ListenError().contains(QString::number(first.Port()))) << second.ListenError().toStdString();
    EXPECT_EQ(second.Port(), 0);
    // The first one still serves.
    EXPECT_EQ(RawExchange(first.Port(), Post("/IdentifyCallBack", "{}")), kAckAnswer);

    // All addresses against a port held on one of them.
    TZvFaceDriverHttpServer third(first.Port());
    EXPECT_FALSE(third.Active());
}

TEST(CallbackServerHelpers, LocalAddressesAreIpv4WithLoopbackLast) {
    const QStringList list = TZvFaceDriverHttpServer::GetLocalAdres();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.last(), "127.0.0.1");
    EXPECT_EQ(list.count("127.0.0.1"), 1);
    for (const QString& a : list) {
        QHostAddress h;
        EXPECT_TRUE(h.setAddress(a) && h.protocol() == QAbstractSocket::IPv4Protocol) << a.toStdString();
    }
}

// Milliseconds are cut toward zero, so 999 and -999 both give the epoch. 1650000000999 ms is
// 1650000000 s plus 999 ms, which is 2022-04-15 05:20:00 UTC. true asks for local time, and text
// that is not a number gives an invalid QDateTime.
TEST(CallbackServerHelpers, UnixMsecToDateTimeDropsMilliseconds) {
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(TZvFaceDriverHttpServer::UnixMsecToDateTime(999, false), epoch);
    EXPECT_EQ(TZvFaceDriverHttpServer::UnixMsecToDateTime(-999, false), epoch);
    EXPECT_EQ(TZvFaceDriverHttpServer::UnixMsecToDateTime(QStringLiteral("1650000000999"), false),
              QDateTime(QDate(2022, 4, 15), QTime(5, 20), QTimeZone::utc()));
    EXPECT_EQ(TZvFaceDriverHttpServer::UnixMsecToDateTime(1650000000000, true),
              QDateTime(QDate(2022, 4, 15), QTime(5, 20), QTimeZone::utc()).toLocalTime());
    EXPECT_FALSE(TZvFaceDriverHttpServer::UnixMsecToDateTime(QStringLiteral("12a"), false).isValid());
}

// ---- limits against broken and hostile senders ----

namespace {

// Reads until the server closes the connection or `limit` passes; nullopt when
// the connection was still open then.
std::optional<std::string> ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
    // The receive timeout is reset to the time left on each pass, so the whole call never waits
    // much past limit. With 1250 ms left, tv is 1 s and 250000 µs.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        timeval tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // A timeout means the peer still holds the connection open, so the result is nullopt. A 0
        // or any other error counts as closed and returns what came.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::nullopt;
        return out;
    }
}

// One whole answer (header and Content-Length bytes of body) from a
// connection that stays open.
std::string ReadAnswer(int fd) {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        out += c;
    const auto at = out.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the \r. Without that header the
    // body is taken as empty.
    size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
    std::string body(length, '\0');
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return out + body.substr(0, got);
}

std::string StatusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A 600 ms request deadline and a 400 ms idle timeout keep the closing tests to about a second
// each.
TCallbackServerLimits ShortLimits() {
    TCallbackServerLimits l;
    l.requestDeadline = 600ms;
    l.idleTimeout = 400ms;
    return l;
}

class LimitedServer : public ::testing::Test {
protected:
    // There is no SetUp: each LimitedServer test must call Start before using server, which stays
    // null until then.
    void Start(TCallbackServerLimits limits) {
        server = std::make_unique<TZvFaceDriverHttpServer>(0, "127.0.0.1", limits);
        ASSERT_TRUE(server->Active()) << server->ListenError().toStdString();
        server->SetOnCallBack(recorder.handler());
    }
    // A valid recognition from `source`, answered in full.
    bool PostAnswered(const char* source) {
        return RawExchange(server->Port(), Post("/IdentifyCallBack", "{\"ok\":1}"), source) == kAckAnswer;
    }

    Recorder recorder;
    std::unique_ptr<TZvFaceDriverHttpServer> server;
};

}  // namespace

// silent sends nothing. slow sends its 65-byte request one byte every 50 ms, which would take over
// 3 s, far past the 600 ms deadline. Both must be closed without an answer, while a post from
// another address is served in the meantime.
TEST_F(LimitedServer, SilentAndSlowSendersAreClosedAtTheirDeadlinesWhileOthersAreServed) {
    Start(ShortLimits());
    const int silent = ConnectFrom(server->Port(), "127.0.0.3");
    const int slow = ConnectFrom(server->Port(), "127.0.0.3");
    ASSERT_GE(silent, 0);
    ASSERT_GE(slow, 0);
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        const std::string request = "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}";
        for (size_t i = 0; i < request.size() && !stop; ++i) {
            if (!SendAll(slow, request.substr(i, 1)))
                break;
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(PostAnswered("127.0.0.4"));

    // An empty string means the server closed without sending a single byte.
    EXPECT_EQ(ReadUntilClosed(silent, 20s), "");
    EXPECT_EQ(ReadUntilClosed(slow, 20s), "");
    stop = true;
    dribble.join();
    ::close(silent);
    ::close(slow);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ip, "127.0.0.4");
}

TEST_F(LimitedServer, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
    TCallbackServerLimits limits;
    limits.connectionsPerPeer = 3;
    limits.connections = 5;
    Start(limits);
    // A connection that has been served and is kept open: surely counted.
    const auto hold = [&](const char* source) {
        const int fd = ConnectFrom(server->Port(), source);
        // keep-alive makes the server leave the connection open after answering, so it keeps
        // counting against the limits.
        EXPECT_TRUE(SendAll(fd, Post("/IdentifyCallBack", "{}", "Connection: keep-alive\r\n")));
        EXPECT_EQ(StatusOf(ReadAnswer(fd)), "HTTP/1.1 200 OK");
        return fd;
    };
    std::vector<int> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(hold("127.0.0.3"));
    // A fourth from the same address is closed unanswered; another address is served.
    const int excess = ConnectFrom(server->Port(), "127.0.0.3");
    EXPECT_EQ(ReadUntilClosed(excess, 20s), "");
    ::close(excess);
    EXPECT_TRUE(PostAnswered("127.0.0.4"));

    held.push_back(hold("127.0.0.5"));
    held.push_back(hold("127.0.0.6"));
    const int beyondAll = ConnectFrom(server->Port(), "127.0.0.7");
    EXPECT_EQ(ReadUntilClosed(beyondAll, 20s), "");
    ::close(beyondAll);

    // A slot that comes free is taken again.
    ::close(held[0]);
    held.erase(held.begin());
    bool served = false;
    // The server learns of the close on its own time, so the retry runs up to 100 times at 20 ms.
    for (int i = 0; i < 100 && !served; ++i) {
        served = PostAnswered("127.0.0.3");
        if (!served)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served);
    for (int fd : held)
        ::close(fd);
    ASSERT_TRUE(recorder.waitFor(7));
    EXPECT_EQ(recorder.events().size(), 7u);
}

// Extra header lines reaching kMaxHeaderBytes less 1024 are taken. Going 1024 bytes over the
// bound, or sending 3,000,000 bytes, gets 431 without hanging. Only the accepted request raises an
// event.
TEST_F(LimitedServer, HeaderBlockIsBoundedAndTheServerGoesOn) {
    Start({});
    const auto headers = [](size_t bytes) {
        std::string h;
        while (h.size() < bytes)
            h += "X-A: b\r\n";
        return h;
    };
    struct Case {
        std::string extra;
        const char* status;
    } cases[] = {
        {headers(TZvFaceDriverHttpServer::kMaxHeaderBytes - 1024), "HTTP/1.1 200 OK"},
        {headers(TZvFaceDriverHttpServer::kMaxHeaderBytes + 1024), "HTTP/1.1 431 Request Header Fields Too Large"},
        {headers(3'000'000), "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    size_t accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.size());
        const std::string answer = RawExchange(server->Port(), Post("/IdentifyCallBack", "{}", c.extra));
        EXPECT_EQ(StatusOf(answer), c.status);
        if (StatusOf(answer) == "HTTP/1.1 200 OK")
            ++accepted;
    }
    EXPECT_EQ(recorder.events().size(), accepted);
    EXPECT_EQ(accepted, 1u);
}

// With a Content-Length, each of these methods has its body read and passed to the handler like a
// POST body.
TEST_F(LimitedServer, EveryMethodCarriesItsBody) {
    Start({});
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        const std::string request =
            std::string(method) + " /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n{\"id\":\"1\"}";
        EXPECT_EQ(RawExchange(server->Port(), request), kAckAnswer);
        const auto events = recorder.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().data.Bytes(), "{\"id\":\"1\"}");
    }
}

// Two posts sent in one write are both answered, in order and with keep-alive. A third asking for
// close gets the acknowledgement and then the close. A kept connection left idle closes after the
// 400 ms idle timeout. The bodies 1 to 4 arriving in order show events follow request order.
TEST_F(LimitedServer, KeepAliveOnlyWhenAskedAndClosedWhenIdle) {
    Start(ShortLimits());
    const int fd = ConnectFrom(server->Port(), "127.0.0.3");
    const std::string keep = "Connection: keep-alive\r\n";
    // Two posts in one write: both are answered on the same connection.
    ASSERT_TRUE(SendAll(fd, Post("/IdentifyCallBack", "{\"n\":1}", keep) + Post("/DeviceHeartBeat", "{\"n\":2}", keep)));
    const std::string first = ReadAnswer(fd);
    const std::string second = ReadAnswer(fd);
    EXPECT_EQ(first, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 27\r\nContent-Type: application/json\r\n\r\n"
                     R"({"result":1,"success":true})");
    EXPECT_EQ(StatusOf(second), "HTTP/1.1 200 OK");
    EXPECT_NE(second.find("Connection: keep-alive"), std::string::npos);
    // A third one asks for the close.
    ASSERT_TRUE(SendAll(fd, Post("/EventCallBack", "{\"n\":3}", "Connection: close\r\n")));
    EXPECT_EQ(ReadUntilClosed(fd, 20s), kAckAnswer);
    ::close(fd);

    // Left idle, a kept connection is closed by the server.
    const int idle = ConnectFrom(server->Port(), "127.0.0.3");
    ASSERT_TRUE(SendAll(idle, Post("/IdentifyCallBack", "{\"n\":4}", keep)));
    EXPECT_EQ(StatusOf(ReadAnswer(idle)), "HTTP/1.1 200 OK");
    EXPECT_EQ(ReadUntilClosed(idle, 20s), "");
    ::close(idle);

    ASSERT_TRUE(recorder.waitFor(4));
    QStringList bodies;
    for (const auto& e : recorder.events())
        bodies << QString::fromUtf8(e.data.Utf8());
    EXPECT_EQ(bodies, QStringList({"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"}));
}

// With pendingEvents 2, each burst holds one post in the handler, queues two and refuses three.
// One Overflow report comes per run of refusals, so two bursts give two reports, not six. Handled:
// 3 per burst plus the post from .5 makes 7.
TEST_F(LimitedServer, PostsBeyondThePendingBoundAreRefusedBeforeTheirAnswerWithOneReportPerRun) {
    TCallbackServerLimits limits;
    limits.pendingEvents = 2;
    Start(limits);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    int handled = 0;
    QStringList reports;
    server->SetOnError([&](const QString& ip, const QString& code, const QString&) {
        std::lock_guard lock(m);
        reports << ip + " " + code;
    });
    server->SetOnCallBack([&](TFdCallBackType, const QString&, const TFdCallBackData&, const QStringList&) {
        // Setting entered tells burst that the first post is inside the handler; the wait then
        // holds it there until burst sets open.
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        ++handled;
        cv.notify_all();
    });
    const auto post = [&](const char* source) {
        auto cli = httplib::Client("127.0.0.1", server->Port());
        cli.set_interface(source);
        const auto res = cli.Post("/IdentifyCallBack", "{}", "application/json");
        return res && res->status == 200;
    };
    const auto burst = [&] {
        {
            std::unique_lock lock(m);
            open = false;
            entered = false;
        }
        std::vector<std::thread> senders;
        senders.emplace_back([&] { EXPECT_TRUE(post("127.0.0.3")); });
        {
            std::unique_lock lock(m);
            // An ASSERT inside the lambda returns only from the lambda, not from the test.
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return entered; }));
        }
        // The handler is busy: two posts wait, and the next three are refused
        // with 503 instead of their answer, which would promise what cannot be
        // kept. A refused post's connection closes at once; a waiting one's
        // when its event is handled.
        std::vector<int> fds;
        for (int i = 0; i < 5; ++i) {
            fds.push_back(ConnectFrom(server->Port(), "127.0.0.4"));
            ASSERT_TRUE(SendAll(fds.back(), Post("/IdentifyCallBack", "{}")));
            EXPECT_EQ(ReadAnswer(fds.back()),
                      i < 2 ? kAckAnswer
                            : "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        }
        // The waiting ones stay open while the handler is busy, however long
        // it is looked at; the refused ones close, however slowly.
        for (size_t i = 0; i < fds.size(); ++i)
            EXPECT_EQ(ReadUntilClosed(fds[i], i < 2 ? 300ms : 20s).has_value(), i >= 2) << i;
        for (int fd : fds)
            ::close(fd);
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
        senders[0].join();
    };
    const auto handledReaches = [&](int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 30s, [&] { return handled >= n; });
    };
    burst();
    ASSERT_TRUE(handledReaches(3));
    // A post accepted here ends the run of refusals, so the second burst makes a fresh Overflow
    // report.
    ASSERT_TRUE(post("127.0.0.5"));  // taken: the run of refusals has ended
    ASSERT_TRUE(handledReaches(4));
    burst();
    server.reset();
    // reset returns after the queued events are handed on, so handled is final here.
    EXPECT_EQ(handled, 2 * 3 + 1);
    EXPECT_EQ(reports, QStringList({"127.0.0.4 Overflow", "127.0.0.4 Overflow"}));
}

// The 2 MiB body exceeds the 1 MiB body budget and gets 503. A small post afterwards is served,
// and only it raises an event.
TEST_F(LimitedServer, BodiesBeyondTheMemoryBudgetAreRefused) {
    TCallbackServerLimits limits;
    limits.bufferedBodyBytes = 1024 * 1024;
    Start(limits);
    auto cli = httplib::Client("127.0.0.1", server->Port());
    const auto big = cli.Post("/IdentifyCallBack", std::string(2 * 1024 * 1024, 'x'), "application/json");
    ASSERT_TRUE(big) << httplib::to_string(big.error());
    EXPECT_EQ(big->status, 503);
    EXPECT_TRUE(PostAnswered("127.0.0.3"));
    EXPECT_EQ(recorder.events().size(), 1u);
}

// A burst of 200 KB recognitions from 16 terminals while the handler is held
// up, as a busy window holds it up: every post answered "200" reaches the
// handler, once; every other one is refused with 503 before its answer; and the
// bodies never hold more memory than the budget, also when buffers kept from
// earlier, larger posts carry them. Each body comes in pieces, as over a
// network, so that it grows step by step into a kept buffer.
TEST_F(LimitedServer, UnderABurstEveryPostAnsweredIsHandledAndTheRestAreRefused) {
    // There is an 8 MiB body budget and room for 24 pending events. First, six bodies of about 1
    // MB each are held while the handler is shut, then handled, leaving large buffers behind. Then
    // 16 terminals each send six 200 KB posts in 16 KiB pieces while the handler is shut again.
    constexpr std::size_t kBudget = 8 * 1024 * 1024;
    constexpr std::size_t kPending = 24;
    TCallbackServerLimits limits;
    limits.bufferedBodyBytes = kBudget;
    limits.pendingEvents = kPending;
    Start(limits);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::multiset<QString> persons;
    int overflows = 0;
    server->SetOnError([&](const QString&, const QString& code, const QString&) {
        std::lock_guard lock(m);
        overflows += code == "Overflow";
    });
    server->SetOnCallBack([&](TFdCallBackType, const QString&, const TFdCallBackData& data, const QStringList&) {
        // The body is parsed before taking the lock, so a blocked handler does not stop the test's
        // own locking.
        TIdentifyCallBack rec;
        rec.SetAsJsonUtf8(data.Utf8());
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        // persons is a multiset, so a doubled delivery shows up as a count of 2.
        persons.insert(rec.PersonId);
        cv.notify_all();
    });
    const auto handledReaches = [&](std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 30s, [&] { return persons.size() >= n; });
    };
    const auto setOpen = [&](bool o) {
        {
            std::lock_guard lock(m);
            open = o;
        }
        cv.notify_all();
    };
    // Sends `body` to "/IdentifyCallBack" in pieces; the status of the answer.
    const auto post = [&](const std::string& source, const std::string& body, std::size_t piece) {
        const int fd = ConnectFrom(server->Port(), source.c_str());
        const std::string request = Post("/IdentifyCallBack", body, "Content-Type: application/json\r\n");
        for (std::size_t at = 0; at < request.size(); at += piece) {
            if (!SendAll(fd, request.substr(at, piece)))
                break;
            std::this_thread::sleep_for(1ms);
        }
        const std::string status = StatusOf(ReadAnswer(fd));
        ::close(fd);
        return status;
    };
    // The result is exactly size bytes: head, then 'A' padding of size minus head's length minus
    // 2, then the closing quote and brace.
    const auto recognition = [](const std::string& person, std::size_t size) {
        const std::string head = R"({"personId":")" + person + R"(","base64":")";
        return head + std::string(size - head.size() - 2, 'A') + "\"}";
    };

    // Six posts of nearly 1 MiB held at once, then handled: their buffers are kept.
    {
        std::vector<std::thread> earlier;
        for (int i = 0; i < 6; ++i)
            earlier.emplace_back([&, i] {
                EXPECT_EQ(post("127.0.0.3", recognition("early" + std::to_string(i), 1000 * 1000), 1 << 20),
                          "HTTP/1.1 200 OK");
            });
        for (auto& t : earlier)
            t.join();
        setOpen(true);
        ASSERT_TRUE(handledReaches(6));
        setOpen(false);
    }

    constexpr int kTerminals = 16;
    constexpr int kPostsEach = 6;
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> terminals;
    for (int t = 0; t < kTerminals; ++t)
        terminals.emplace_back([&, t] {
            const std::string source = "127.0.0." + std::to_string(10 + t);
            for (int n = 0; n < kPostsEach; ++n) {
                const std::string status =
                    post(source, recognition(std::to_string(t) + ":" + std::to_string(n), 200 * 1000), 16 * 1024);
                if (status == "HTTP/1.1 200 OK")
                    ++answered;
                else if (status == "HTTP/1.1 503 Service Unavailable")
                    ++refused;
                else
                    ++other;
            }
        });
    for (auto& t : terminals)
        t.join();
    setOpen(true);
    EXPECT_TRUE(handledReaches(6 + static_cast<std::size_t>(answered)));
    // The peak is read before reset, while the server still exists.
    const std::size_t peak = server->PeakBodyBytes();
    server.reset();  // what was still queued is handed on before this returns

    std::printf("burst of %d: %d answered, %d refused; bodies held at most %zu KiB of %zu\n", kTerminals * kPostsEach,
                answered.load(), refused.load(), peak / 1024, kBudget / 1024);
    EXPECT_LE(peak, kBudget);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(answered + refused, kTerminals * kPostsEach);
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0);
    // One in the handler, the others waiting for it.
    EXPECT_LE(answered, static_cast<int>(kPending) + 1);
    EXPECT_EQ(persons.size(), 6 + static_cast<std::size_t>(answered));
    for (const QString& p : persons)
        EXPECT_EQ(persons.count(p), 1u) << p.toStdString();
    EXPECT_GE(overflows, 1);
}

// A figure of this process's memory from /proc/self/status, in KiB: "VmSize:"
// its address space, "RssAnon:" its anonymous memory resident now.
long StatusKiB(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}
long VmSizeKiB() { return StatusKiB("VmSize:"); }
long RssAnonKiB() { return StatusKiB("RssAnon:"); }

// If the server reserved each declared length on arrival, 1000 connections would each reserve
// kMaxBodyBytes. Growth must stay under 256 MiB. The posts beforehand start the connection threads
// before the first figure is taken.
TEST_F(LimitedServer, DeclaredLengthsTakeNoMemoryBeforeTheBytesArrive) {
    Start({});
    // 1,000 senders that each declare the largest body and send ten bytes of it.
    const std::string start = "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                              std::to_string(TZvFaceDriverHttpServer::kMaxBodyBytes) + "\r\n\r\n0123456789";
    // A few posts first, so that every connection thread has its heap already.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(PostAnswered("127.0.0.3"));
    const long before = VmSizeKiB();
    std::vector<int> senders;
    for (int i = 0; i < 1000; ++i) {
        const std::string source = "127.0.6." + std::to_string(1 + i % 20);
        const int fd = ConnectFrom(server->Port(), source.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, start));
        senders.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);  // every header read, every body begun
    const long grownMiB = (VmSizeKiB() - before) / 1024;
    std::printf("address space grew by %ld MiB for 1,000 declared bodies of 8 MiB\n", grownMiB);
    EXPECT_LT(grownMiB, 256);
    for (int fd : senders)
        ::close(fd);
    EXPECT_TRUE(PostAnswered("127.0.0.3"));
}

// Bodies grow as their bytes arrive, from the heap into mappings of their own:
// every byte arrives where it belongs, whether the length was declared or not,
// and whether it comes at once or in pieces with pauses between them.
TEST_F(LimitedServer, BodiesArriveWholeAcrossEveryGrowth) {
    Start({});
    // Sizes fall on both sides of 4096 and 65536, plus one over 3 MiB. Each goes whole, chunked,
    // or in pieces with 2 ms pauses.
    const size_t sizes[] = {1, 4095, 4097, 65535, 65537, 3 * 1024 * 1024 + 7};
    std::uint32_t seed = 12345;
    enum Sending { AtOnce, Chunked, InPieces };
    for (const size_t size : sizes)
        for (const Sending sending : {AtOnce, Chunked, InPieces}) {
            const bool chunked = sending == Chunked;
            SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : sending == InPieces ? " in pieces" : ""));
            std::string body(size, ' ');
            for (char& c : body) {
                // A linear congruential step. '!' plus a value from 0 to 89 gives characters '!'
                // through 'z', so each position holds a varied byte and misplaced data shows.
                seed = seed * 1103515245u + 12345u;
                c = static_cast<char>('!' + (seed >> 16) % 90);
            }
            std::string request;
            if (chunked) {
                request = "POST /EventCallBack HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
                // Chunk sizes grow 1, 4, 13, 40 and so on (piece*3+1), and the last one is cut to
                // what remains.
                for (size_t at = 0, piece = 1; at < size; at += piece, piece = piece * 3 + 1) {
                    const std::string part = body.substr(at, piece);
                    char length[20];
                    // Chunk sizes are written in hex, as chunked encoding requires.
                    std::snprintf(length, sizeof length, "%zx\r\n", part.size());
                    request += length + part + "\r\n";
                }
                request += "0\r\n\r\n";
            } else {
                request = Post("/EventCallBack", body);
            }
            const size_t before = recorder.events().size();
            if (sending == InPieces) {
                const int fd = ConnectFrom(server->Port(), "127.0.0.3");
                // Pieces grow 1, 7, 31, 127 and so on (piece*4+3), so early pieces split the
                // header and later ones cross the growth sizes of the body.
                for (size_t at = 0, piece = 1; at < request.size(); at += piece, piece = piece * 4 + 3) {
                    ASSERT_TRUE(SendAll(fd, request.substr(at, piece)));
                    std::this_thread::sleep_for(2ms);
                }
                EXPECT_EQ(ReadToEnd(fd), kAckAnswer);
                ::close(fd);
            } else {
                ASSERT_EQ(RawExchange(server->Port(), request), kAckAnswer);
            }
            const auto events = recorder.events();
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_TRUE(events.back().data.Bytes() == body);
        }
}

// Body `n` of sender `t`: its own bytes throughout, 64 KiB to 1.2 MiB long.
std::string NumberedBody(int t, int n) {
    // The length is 64 KiB plus (t*7919 + n*104729) mod (1200 KiB - 64 KiB), so t=0, n=0 gives
    // exactly 65536. The body is filled from seed t*1000+n and then starts with "t:n:", so a kept
    // body names its sender and number.
    std::string body(64 * 1024 + static_cast<size_t>((t * 7919 + n * 104729) % (1200 * 1024 - 64 * 1024)), ' ');
    std::uint32_t seed = static_cast<std::uint32_t>(t * 1000 + n);
    for (char& c : body) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('!' + (seed >> 16) % 90);
    }
    const std::string name = std::to_string(t) + ":" + std::to_string(n) + ":";
    return body.replace(0, name.size(), name);
}

// Buffers of posts already handled serve the posts after them; those a
// handler keeps are never handed out again, also when the server is gone.
TEST_F(LimitedServer, BodiesAHandlerKeepsStayIntactWhileOthersAreReused) {
    Start({});
    std::mutex m;
    std::vector<TFdCallBackData> kept;
    int seen = 0;
    server->SetOnCallBack([&](TFdCallBackType, const QString&, const TFdCallBackData& data, const QStringList&) {
        std::lock_guard lock(m);
        // seen counts 0, 3, 6 and so on are kept, which is every third body: (96 + 2) / 3 = 32.
        if (seen++ % 3 == 0)
            kept.push_back(data);
    });
    constexpr int kSenders = 8;
    constexpr int kPostsEach = 12;
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            const std::string source = "127.0.0." + std::to_string(10 + t);
            for (int n = 0; n < kPostsEach; ++n)
                answered += RawExchange(server->Port(), Post("/EventCallBack", NumberedBody(t, n)), source.c_str()) ==
                            kAckAnswer;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(answered, kSenders * kPostsEach);
    // The check runs after the server is gone, so a buffer reused while still kept would show
    // another post's bytes.
    server.reset();
    ASSERT_EQ(kept.size(), size_t(kSenders * kPostsEach + 2) / 3);
    for (const TFdCallBackData& data : kept) {
        const std::string_view bytes = data.Bytes();
        const auto colon = bytes.find(':');
        // stoi stops at the next colon, so each number is read by itself.
        const int t = std::stoi(std::string(bytes.substr(0, colon)));
        const int n = std::stoi(std::string(bytes.substr(colon + 1)));
        EXPECT_TRUE(bytes == NumberedBody(t, n)) << t << ":" << n;
    }
}

// After a burst of large posts the memory that carried them goes back to the
// system once posts stop coming.
TEST_F(LimitedServer, MemoryGoesBackAfterABurst) {
    // 32 senders each send 8 bodies of up to 1.2 MiB. The eight posts beforehand start the
    // server's threads before the first figure.
    Start({});
    // Enough at once that the buffers kept for the next posts come to tens of megabytes.
    constexpr int kSenders = 32;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(PostAnswered("127.0.0.3"));
    std::atomic<int> handled{0};
    server->SetOnCallBack([&](TFdCallBackType, const QString&, const TFdCallBackData&, const QStringList&) { ++handled; });
    // Made beforehand, so that what the senders hold is no part of the figures.
    std::vector<std::vector<std::string>> posts(kSenders);
    for (int t = 0; t < kSenders; ++t)
        for (int n = 0; n < 8; ++n)
            posts[t].push_back(Post("/EventCallBack", NumberedBody(t, n)));
    const long before = RssAnonKiB();
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            const std::string source = "127.0.0." + std::to_string(10 + t);
            for (const std::string& post : posts[t])
                RawExchange(server->Port(), post, source.c_str());
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(handled, kSenders * 8);
    const long after = RssAnonKiB();
    long settled = after;
    // Resident memory is polled every 100 ms for up to 10 s, until growth drops below 8 MiB.
    for (int i = 0; i < 100 && settled - before > 8 * 1024; ++i) {
        std::this_thread::sleep_for(100ms);
        settled = RssAnonKiB();
    }
    std::printf("resident before %ld KiB, after the burst %ld KiB, settled %ld KiB\n", before, after, settled);
    EXPECT_LT(settled - before, 8 * 1024);
}

// The request line goes first, then a pause of 2.5 s, then the headers with Expect, and the body
// never comes. The close must come at least 3 s after the first byte but before 5.5 s, so the
// deadline counts from the first byte, not from the interim answer.
TEST_F(LimitedServer, ExpectContinueDoesNotExtendTheRequestDeadline) {
    TCallbackServerLimits limits;
    constexpr auto kDeadline = 3000ms;
    constexpr auto kBeforeTheRest = 2500ms;
    limits.requestDeadline = kDeadline;
    Start(limits);
    const int fd = ConnectFrom(server->Port(), "127.0.0.3");
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendAll(fd, "POST /IdentifyCallBack HTTP/1.1\r\n"));
    std::this_thread::sleep_for(kBeforeTheRest);
    ASSERT_TRUE(SendAll(fd, "Host: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    std::string interim(25, '\0');
    // 25 is the length of "HTTP/1.1 100 Continue\r\n\r\n". MSG_WAITALL waits for all 25 bytes or
    // the 10 s socket timeout.
    ASSERT_EQ(::recv(fd, interim.data(), interim.size(), MSG_WAITALL), 25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    // The body never comes: the connection ends at the request's deadline
    // (and the sweep after it), long before a deadline counted from the
    // interim answer would end it.
    const auto closed = ReadUntilClosed(fd, 20s);
    const auto took = std::chrono::steady_clock::now() - first;
    EXPECT_EQ(closed, "");
    EXPECT_GE(took, kDeadline);
    EXPECT_LT(took, kBeforeTheRest + kDeadline);
    ::close(fd);
    EXPECT_TRUE(recorder.events().empty());
}

// After 100 Continue the body is sent, and the acknowledgement and close follow as usual.
TEST_F(LimitedServer, ExpectContinueIsAnsweredBeforeTheBody) {
    Start({});
    const int fd = ConnectFrom(server->Port(), "127.0.0.3");
    ASSERT_TRUE(SendAll(fd, "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    std::string interim(25, '\0');
    ASSERT_EQ(::recv(fd, interim.data(), interim.size(), MSG_WAITALL), 25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(SendAll(fd, "{}"));
    EXPECT_EQ(ReadUntilClosed(fd, 20s), kAckAnswer);
    ::close(fd);
}

// The file is 100 bytes of the digits 0 to 9 repeating, so any slice can be checked. One
// satisfiable range gets 206 with Content-Range: an end past the file is cut to 99, and "-5" gives
// the last five bytes. Many ranges, a start past the end, a reversed range, another unit, "-0" or
// a non-number all give the whole file with 200.
TEST_F(CallbackServer, FirmwareRangeIsOneRangeOrTheWholeFile) {
    QTemporaryDir dir;
    const QString fw = dir.filePath("fw.bin");
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>('0' + i % 10);
    {
        QFile f(fw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    server->SetFw(fw);
    // Builds a header of 2000 single-byte ranges.
    std::string many = "bytes=0-0";
    for (int i = 1; i < 2000; ++i)
        many += "," + std::to_string(i % 100) + "-" + std::to_string(i % 100);
    struct Case {
        std::string range;
        int from;  // -1: the whole file with 200
        int to;
    } cases[] = {
        {"bytes=10-19", 10, 19}, {"bytes=90-", 90, 99},    {"bytes=-5", 95, 99},  {"bytes=95-500", 95, 99},
        {many, -1, 0},           {"bytes=200-300", -1, 0}, {"bytes=5-2", -1, 0}, {"items=1-2", -1, 0},
        {"bytes=-0", -1, 0},     {"bytes=x-3", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        const std::string answer =
            RawExchange(server->Port(), "GET /GetFw/ HTTP/1.1\r\nHost: t\r\nRange: " + c.range + "\r\n\r\n");
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        if (c.from < 0) {
            EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
            EXPECT_EQ(body, bytes);
            EXPECT_EQ(answer.find("Content-Range"), std::string::npos);
        } else {
            EXPECT_EQ(StatusOf(answer), "HTTP/1.1 206 Partial Content");
            EXPECT_EQ(body, bytes.substr(c.from, c.to - c.from + 1));
            EXPECT_NE(answer.find("Content-Range: bytes " + std::to_string(c.from) + "-" + std::to_string(c.to) + "/100\r\n"),
                      std::string::npos);
        }
    }
}

// The firmware answer has one deadline, from its size at the slowest rate
// allowed: a reader at that rate or faster gets the whole file, however long
// past the request deadline it takes; a slower one is cut off, however
// steadily it takes each piece.
TEST_F(LimitedServer, FirmwareAnswerHasOneDeadlineFromItsSize) {
    TCallbackServerLimits limits;
    limits.requestDeadline = 500ms;
    // A 256 KiB receive buffer makes the server's writes follow the reader's pace. Taking 800 KiB
    // every 25 ms is about 32 MiB/s, so the file finishes in about 1 s, inside the 2 s deadline.
    // Taking 100 KiB every 25 ms is about 4 MiB/s and would need 8 s, so the server cuts it off.
    limits.firmwareMinRate = 16 * 1024 * 1024;  // 32 MiB: a deadline of 2 s
    Start(limits);
    QTemporaryDir dir;
    const QString fw = dir.filePath("fw.bin");
    // Far more than the system buffers between the two ends (a few MiB).
    const qint64 size = 32 * 1024 * 1024;
    {
        QFile f(fw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    server->SetFw(fw);
    struct Case {
        const char* name;
        size_t piece;  // bytes taken every 25 ms
        bool whole;
    } cases[] = {
        {"about 32 MiB/s: done in about 1 s", 800 * 1024, true},
        {"about 4 MiB/s: would take 8 s", 100 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ConnectFrom(server->Port(), "127.0.0.3", 256 * 1024);
        ASSERT_TRUE(SendAll(fd, "GET /GetFw/ HTTP/1.1\r\nHost: t\r\n\r\n"));
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &ch, 1, 0) == 1)
            head += ch;
        ASSERT_EQ(StatusOf(head), "HTTP/1.1 200 OK");
        qint64 got = 0;
        bool closed = false;
        std::vector<char> buf(c.piece);
        // A 15 s cap ends the loop even if the server never closes.
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (!closed && std::chrono::steady_clock::now() < end) {
            size_t taken = 0;
            // Up to piece bytes are taken, counted on the socket's 10 s timeout. A 0 or an error
            // marks the connection closed.
            while (taken < c.piece) {
                const ssize_t n = ::recv(fd, buf.data(), c.piece - taken, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                taken += static_cast<size_t>(n);
            }
            got += static_cast<qint64>(taken);
            std::this_thread::sleep_for(25ms);
        }
        ::close(fd);
        EXPECT_TRUE(closed);
        if (c.whole)
            EXPECT_EQ(got, size);
        else
            EXPECT_LT(got, size);
    }
}
