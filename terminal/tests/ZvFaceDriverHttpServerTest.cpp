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
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace zv;
using namespace std::chrono_literals;

namespace {

struct Event {
    TFdCallBackType kind;
    QString ip;
    QStringList data;
    QStringList params;
};

// Collects the server's events; safe to call from its connection threads.
class Recorder {
public:
    TFdOnCallBack handler() {
        return [this](TFdCallBackType kind, const QString& ip, const QStringList& data, const QStringList& params) {
            std::lock_guard lock(mutex_);
            events_.push_back({kind, ip, data, params});
            cv_.notify_all();
        };
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// A TCP socket from `source` (any 127.0.0.N) to the server.
int ConnectFrom(quint16 port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string RawExchange(quint16 port, const std::string& request, const char* source = "127.0.0.1") {
    const int fd = ConnectFrom(port, source);
    if (fd < 0)
        return "connect failed";
    SendAll(fd, request);
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
}

std::string Post(const std::string& target, const std::string& body, const std::string& extraHeaders = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kAckAnswer =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 27\r\nContent-Type: application/json\r\n\r\n"
    R"({"result":1,"success":true})";
const std::string kDefaultAnswer =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 39\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<HTML><BODY><B>200 OK</B></BODY></HTML>";

class CallbackServer : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TZvFaceDriverHttpServer>(0, "127.0.0.1");
        ASSERT_TRUE(server->Active()) << server->ListenError().toStdString();
        server->SetOnCallBack(recorder.handler());
    }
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
        SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
        EXPECT_EQ(RawExchange(server->Port(), c.request), *c.answer);
        if (c.event)
            ++expected;
        const auto events = recorder.events();
        ASSERT_EQ(events.size(), expected);
        if (c.event)
            EXPECT_EQ(events.back().kind, c.kind);
    }
}

TEST_F(CallbackServer, EventRunsAfterTheAnswerWithTheSenderAddressAndBody) {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    std::atomic<bool> answeredBeforeEvent{false};
    Event seen{};
    server->SetOnCallBack([&](TFdCallBackType kind, const QString& ip, const QStringList& data, const QStringList& p) {
        std::unique_lock lock(m);
        // The terminal must already hold its answer while the handler is still busy.
        answeredBeforeEvent = cv.wait_for(lock, 5s, [&] { return answered; });
        seen = {kind, ip, data, p};
    });
    auto cli = client("127.0.0.7");
    const auto res = cli.Post("/IdentifyCallBack", "{\"personId\":\"7\"}\r\n{\"x\":1}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"result":1,"success":true})");
    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    server.reset();  // waits for the connection, and so for the handler
    EXPECT_TRUE(answeredBeforeEvent);
    EXPECT_EQ(seen.kind, TFdCallBackType::IdentifyCallBack);
    EXPECT_EQ(seen.ip, "127.0.0.7");
    EXPECT_EQ(seen.data, QStringList({"{\"personId\":\"7\"}", "{\"x\":1}"}));
    EXPECT_TRUE(seen.params.isEmpty());
}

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
    EXPECT_EQ(events[0].data, QStringList({QString::fromStdString(body)}));
}

TEST_F(CallbackServer, CyrillicBodyArrivesIntactInEachEncoding) {
    const QString text = QStringLiteral("{\"name\":\"Пётр Иванов\",\r\n\"temperature\":\"36.6\"}\n");
    const QStringList lines = {QStringLiteral("{\"name\":\"Пётр Иванов\","), "\"temperature\":\"36.6\"}"};
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16le("\xFF\xFE", 2);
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
        EXPECT_EQ(e.data, lines);
}

TEST_F(CallbackServer, OversizedBodyIsRefusedWithoutEventAndTheServerGoesOn) {
    const std::string big(TZvFaceDriverHttpServer::kMaxBodyBytes + 1, 'x');
    auto cli = client();
    const auto res = cli.Post("/IdentifyCallBack", big, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);

    // The same without a length: the body is read in chunks and cut off at the bound.
    auto chunked = client();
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
    const auto res3 = client().Post("/IdentifyCallBack", fits, "application/json");
    ASSERT_TRUE(res3);
    EXPECT_EQ(res3->status, 200);
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(100ms);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.value(0).size(), static_cast<qsizetype>(fits.size()));
}

TEST_F(CallbackServer, FirmwareIsOnlyEverTheConfiguredFile) {
    QTemporaryDir dir;
    const QString fw = dir.filePath("fw \"v2\".bin");
    {
        QFile f(fw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x00\x01firmware\xFF", 11));
    }
    const std::string get = "GET %1 HTTP/1.1\r\nHost: t\r\n\r\n";
    auto request = [&](const char* target) { return QString::fromStdString(get).arg(target).toStdString(); };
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
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(CallbackServer, ThrowingHandlerIsReportedAndTheServerKeepsAnswering) {
    std::mutex m;
    std::vector<QStringList> errors;
    server->SetOnError([&](const QString& ip, const QString& code, const QString& text) {
        std::lock_guard lock(m);
        errors.push_back({ip, code, text});
    });
    server->SetOnCallBack([](TFdCallBackType, const QString&, const QStringList&, const QStringList&) {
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

TEST_F(CallbackServer, ThrowingErrorReportDoesNotEndTheServer) {
    server->SetOnError([](const QString&, const QString&, const QString&) { throw std::runtime_error("log broke"); });
    server->SetOnCallBack([](TFdCallBackType, const QString&, const QStringList&, const QStringList&) {
        throw std::runtime_error("handler broke");
    });
    EXPECT_EQ(RawExchange(server->Port(), Post("/IdentifyCallBack", "{}")), kAckAnswer);
    server->SetOnCallBack(recorder.handler());
    EXPECT_EQ(RawExchange(server->Port(), Post("/EventCallBack", "{}")), kAckAnswer);
    EXPECT_EQ(recorder.events().size(), 1u);
}

TEST_F(CallbackServer, WithoutHandlerPostsAreStillAcknowledged) {
    server->SetOnCallBack(nullptr);
    EXPECT_EQ(RawExchange(server->Port(), Post("/IdentifyCallBack", "{}")), kAckAnswer);
    EXPECT_EQ(RawExchange(server->Port(), Post("/DeviceHeartBeat", "{}")), kDefaultAnswer);
}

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
    std::this_thread::sleep_for(100ms);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), size_t(kTerminals * kPostsEach));
    std::map<std::pair<QString, QString>, int> seen;
    for (const auto& e : events)
        ++seen[{e.ip, e.data.join("")}];
    EXPECT_EQ(seen.size(), size_t(kTerminals * kPostsEach));
    for (int t = 0; t < kTerminals; ++t)
        for (int i = 0; i < kPostsEach; ++i)
            EXPECT_EQ((seen[{QString("127.0.0.%1").arg(10 + t), QString("{\"seq\":%1}").arg(i)}]), 1);
}

TEST_F(CallbackServer, SlowSendersDoNotHoldUpOtherTerminals) {
    // More slow senders than a default-sized pool has threads.
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) {
        const int fd = ConnectFrom(server->Port(), "127.0.0.3");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"a\":"));
        slow.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 20; ++i) {
        auto cli = client("127.0.0.4");
        cli.set_read_timeout(2);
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
