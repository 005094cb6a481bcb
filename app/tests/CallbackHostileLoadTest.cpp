// The callback road under hostile load, on loopback only and bounded in count
// and time: slow senders, idle connections, a header flood, posts of millions
// of lines and a deeply nested body, while a terminal's recognition must still
// be answered at once and handled exactly once.
#include "CallbackHandler.h"
#include "CallbackQueue.h"
#include "ShellTestHost.h"
#include "ZvFaceDriverHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zv;
using namespace std::chrono_literals;
using zv::test::ShellTestHost;

namespace {

constexpr const char* kTermIp = "127.0.0.5";

int ConnectFrom(quint16 port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A figure of this process's memory (server and load alike) from
// /proc/self/status, in KiB: "VmHWM:" the peak resident, "VmRSS:" the resident now.
long StatusKiB(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}
long PeakRssKiB() { return StatusKiB("VmHWM:"); }
long RssKiB() { return StatusKiB("VmRSS:"); }

// Resets the peak so that what follows is measured on its own.
void ResetPeakRss() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

bool SendAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// The status line of the answer on `fd`, empty when none came within 30 s.
std::string StatusLineOf(int fd) {
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char c;
    while (got.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        got += c;
    return got.substr(0, got.find("\r\n"));
}

// Everything a hostile network throws at the callback server at once, on
// loopback and bounded in count: 2,000 connections that never send, 100
// senders that dribble a header, header floods, posts nested 100,000 levels
// deep, and `bigPosts` posts of 8 MiB of short lines (one body shared by all
// senders, made before the load starts, so that the load itself costs little).
class HostileLoad {
public:
    static const std::string& BigBody() {
        static const std::string body = [] {
            std::string b;
            b.reserve(TZvFaceDriverHttpServer::kMaxBodyBytes);
            while (b.size() < TZvFaceDriverHttpServer::kMaxBodyBytes)
                b += "a\n";
            return b;
        }();
        return body;
    }

    HostileLoad(quint16 port, int bigPosts) : bigAnswers_(bigPosts) {
        for (int i = 0; i < 2000; ++i) {
            const int fd = ConnectFrom(port, "127.0.1." + std::to_string(1 + i % 40));
            if (fd >= 0)
                idle_.push_back(fd);
        }
        threads_.emplace_back([this, port] {
            std::vector<int> slow;
            for (int i = 0; i < 100; ++i)
                slow.push_back(ConnectFrom(port, "127.0.2." + std::to_string(1 + i % 4)));
            const std::string header = "POST /IdentifyCallBack HTTP/1.1\r\nHost: terminal\r\nContent-Length: 2\r\n";
            for (size_t at = 0; !stop_ && at < header.size(); ++at) {
                for (int fd : slow)
                    ::send(fd, header.data() + at, 1, MSG_NOSIGNAL);
                for (int i = 0; i < 10 && !stop_; ++i)
                    std::this_thread::sleep_for(20ms);
            }
            for (int fd : slow)
                ::close(fd);
        });
        // Endless short headers, a new connection whenever one is closed.
        for (int f = 0; f < 4; ++f)
            threads_.emplace_back([this, port, f] {
                std::string block = "POST /IdentifyCallBack HTTP/1.1\r\n";
                while (block.size() < 64 * 1024)
                    block += "X-Flood: y\r\n";
                while (!stop_) {
                    const int fd = ConnectFrom(port, "127.0.3." + std::to_string(1 + f));
                    for (int sent = 0; !stop_ && sent < 64; ++sent)
                        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
                            break;
                    ::close(fd);
                }
            });
        for (int d = 0; d < 4; ++d)
            threads_.emplace_back([port, d] {
                const std::string deep = std::string(100000, '[') + std::string(100000, ']');
                const int fd = ConnectFrom(port, "127.0.5." + std::to_string(1 + d));
                const std::string head = "POST /DeviceHeartBeat HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                         std::to_string(deep.size()) + "\r\n\r\n";
                if (SendAll(fd, head.data(), head.size()))
                    SendAll(fd, deep.data(), deep.size());
                StatusLineOf(fd);
                ::close(fd);
            });
        for (int p = 0; p < bigPosts; ++p)
            threads_.emplace_back([this, port, p] {
                const std::string& body = BigBody();
                const int fd = ConnectFrom(port, "127.0.4." + std::to_string(1 + p % 16));
                const std::string head = "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
                // A refusal may come before the whole body is sent.
                if (SendAll(fd, head.data(), head.size()))
                    SendAll(fd, body.data(), body.size());
                bigAnswers_[static_cast<size_t>(p)] = StatusLineOf(fd);
                ::close(fd);
                ++bigDone_;
            });
    }
    ~HostileLoad() { Stop(); }

    int BigPostsDone() const { return bigDone_; }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
        for (int fd : std::exchange(idle_, {}))
            ::close(fd);
    }
    // The status line each big post was answered with; valid after Stop().
    const std::vector<std::string>& BigAnswers() const { return bigAnswers_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> bigDone_{0};
    std::vector<int> idle_;
    std::vector<std::thread> threads_;
    std::vector<std::string> bigAnswers_;
};

// Runs the event loop until `done` or the time is up.
template <class Done>
bool Pump(Done done, std::chrono::milliseconds limit = 30s) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

// The window's callback road: server, queue and handler, with one known terminal.
class CallbackHostileLoad : public ::testing::Test {
protected:
    void SetUp() override {
        host.UseLocalKind();
        host.controls.RzCheckBox17->setChecked(false);  // no photo download: the road ends in the handler
        TDriverInfo row;
        row.ip = kTermIp;
        row.contrname = "Проходная";
        host.grid->UpdateGridRow(row, false, true);
        QObject::connect(&queue, &TCallbackQueue::Received, &handler, &TCallbackHandler::FdCallBack);
        ASSERT_TRUE(server.Active()) << server.ListenError().toStdString();
        server.SetOnCallBack([this](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data,
                                    const QStringList& body) { queue.Push(kind, ip, data, body); });
        QObject::connect(&handler, &TCallbackHandler::Handled, [this](TFdCallBackType kind, const QString& ip) {
            if (ip != kTermIp)
                return;
            if (kind == TFdCallBackType::IdentifyCallBack)
                ++recognitions;
            else if (kind == TFdCallBackType::DeviceHeartBeat)
                ++heartbeats;
        });
        HostileLoad::BigBody();
        QCoreApplication::processEvents();
    }

    // The server's last posts must not wait for a window that no longer runs its events.
    void TearDown() override { queue.Close(); }

    httplib::Client Terminal() {
        httplib::Client terminal("127.0.0.1", server.Port());
        terminal.set_interface(kTermIp);
        // Half the server's request deadline (10 s): a post held up behind the
        // hostile ones would wait for theirs to pass.
        terminal.set_connection_timeout(5);
        terminal.set_read_timeout(5);
        return terminal;
    }

    ShellTestHost host;
    TCallbackHandler handler{host};
    std::atomic<int> behindRuns{0};
    TCallbackQueue queue{[this](const QString&) { ++behindRuns; }};
    TZvFaceDriverHttpServer server{0, "127.0.0.1"};
    int recognitions = 0;
    int heartbeats = 0;
};

TEST_F(CallbackHostileLoad, ARecognitionIsAnsweredAndHandledOnceWhateverElseArrives) {
    ResetPeakRss();
    const long rssBefore = PeakRssKiB();
    HostileLoad load(server.Port(), 4);
    std::this_thread::sleep_for(300ms);

    // The terminal's own posts: a heartbeat nested 100,000 levels deep, then a recognition.
    auto terminal = Terminal();
    const std::string deep = R"({"ip":"127.0.0.5","version":"V-deep","x":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    const auto beat = terminal.Post("/DeviceHeartBeat", deep, "application/json");
    ASSERT_TRUE(beat) << httplib::to_string(beat.error());
    EXPECT_EQ(beat->status, 200);
    EXPECT_EQ(beat->body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");

    const auto start = std::chrono::steady_clock::now();
    const auto res = terminal.Post("/IdentifyCallBack", R"({"personId":"7","temperature":"36.6","temperatureState":1})",
                                   "application/json");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, R"({"result":1,"success":true})");
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(Pump([&] { return recognitions >= 1 && heartbeats >= 1; }));

    load.Stop();
    Pump([&] { return queue.Pending() == 0; });

    EXPECT_EQ(recognitions, 1);
    EXPECT_EQ(heartbeats, 1);
    // The nested heartbeat was refused whole: its row is as it was.
    ASSERT_EQ(host.grid->rowCount(), 1);
    EXPECT_EQ(host.grid->CellText(0, host.grid->GridCols.version), "");
    EXPECT_EQ(behindRuns, 0);
    // Posts of millions of lines stay a small multiple of their size.
    const long grownMiB = (PeakRssKiB() - rssBefore) / 1024;
    std::printf("peak memory grew by %ld MiB\n", grownMiB);
    EXPECT_LT(grownMiB, 256);
}

// The whole load with 64 posts of 8 MiB, while the window handles what comes
// (as its event loop does): memory stays bounded at its peak, and goes back to
// the system once the load has passed.
TEST_F(CallbackHostileLoad, MemoryIsBoundedUnderTheLoadAndGivenBackAfterIt) {
    constexpr int kBigPosts = 64;
    // What the window may hold at the peak above its idle figure, and still
    // hold 5 s after the load (the second is generous: the allocator keeps a little).
    constexpr long kPeakMiB = 400;
    constexpr long kAfterMiB = 100;

    // A first, smaller burst: the window has run a while before the load comes.
    {
        HostileLoad warmUp(server.Port(), 8);
        EXPECT_TRUE(Pump([&] { return warmUp.BigPostsDone() == 8; }, 60s));
    }
    EXPECT_TRUE(Pump([&] { return queue.Pending() == 0; }));
    Pump([] { return false; }, 1s);  // the last posts of the burst are let go
    const long idle = RssKiB();
    ResetPeakRss();
    HostileLoad load(server.Port(), kBigPosts);
    EXPECT_TRUE(Pump([&] { return load.BigPostsDone() == kBigPosts; }, 60s));
    load.Stop();
    Pump([&] { return queue.Pending() == 0; });
    const long peak = PeakRssKiB();
    Pump([] { return false; }, 5s);
    const long after = RssKiB();
    std::printf("idle %ld MiB, peak %ld MiB (+%ld), 5 s after %ld MiB (+%ld)\n", idle / 1024, peak / 1024,
                (peak - idle) / 1024, after / 1024, (after - idle) / 1024);

    int taken = 0;
    for (const std::string& status : load.BigAnswers()) {
        // Taken, or refused while the bodies held at once were at their budget.
        EXPECT_TRUE(status == "HTTP/1.1 200 OK" || status == "HTTP/1.1 503 Service Unavailable") << status;
        taken += status == "HTTP/1.1 200 OK";
    }
    EXPECT_GT(taken, 0);
    // Also under the sanitizer: what carries the posts never passes through its quarantine.
    EXPECT_LE((peak - idle) / 1024, kPeakMiB);
    EXPECT_LE((after - idle) / 1024, kAfterMiB);

    // The server is as good as new: a recognition is answered and handled.
    auto terminal = Terminal();
    const auto res = terminal.Post("/IdentifyCallBack", R"({"personId":"7"})", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, R"({"result":1,"success":true})");
    EXPECT_TRUE(Pump([&] { return recognitions == 1; }));
}

// A burst of 200 KB recognitions while the window does not run its events, as
// when it is busy: the window's queue fills and holds the server's delivery,
// the server's own bounds fill, and the posts beyond them are refused with 503.
// Every recognition answered "200" is handled by the window once it runs again.
TEST_F(CallbackHostileLoad, EveryRecognitionAnsweredIsHandledWhenTheWindowFallsBehind) {
    constexpr int kSenders = 16;
    constexpr int kPostsEach = 60;
    const std::string body = R"({"personId":"7","temperature":"36.6","temperatureState":1,"base64":")" +
                             std::string(200 * 1000, 'A') + "\"}";
    const std::string request = "POST /IdentifyCallBack HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&] {
            for (int n = 0; n < kPostsEach; ++n) {
                const int fd = ConnectFrom(server.Port(), kTermIp);
                SendAll(fd, request.data(), request.size());
                const std::string status = StatusLineOf(fd);
                ::close(fd);
                answered += status == "HTTP/1.1 200 OK";
                refused += status == "HTTP/1.1 503 Service Unavailable";
            }
        });
    for (auto& t : senders)
        t.join();
    std::printf("%d recognitions answered, %d refused\n", answered.load(), refused.load());
    EXPECT_EQ(answered + refused, kSenders * kPostsEach);
    EXPECT_GT(refused, 0);
    EXPECT_GE(behindRuns, 1);

    EXPECT_TRUE(Pump([&] { return recognitions >= answered && queue.Pending() == 0; }, 60s));
    Pump([] { return false; }, 300ms);
    EXPECT_EQ(recognitions, answered);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
