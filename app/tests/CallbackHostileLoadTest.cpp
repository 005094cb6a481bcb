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

// Peak resident memory of this process (server and load alike), in KiB.
long PeakRssKiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Resets the peak so that what follows is measured on its own.
void ResetPeakRss() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Runs the event loop until `done` or the time is up.
template <class Done>
bool Pump(Done done, std::chrono::milliseconds limit = 10s) {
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

TEST(CallbackHostileLoad, ARecognitionIsAnsweredAndHandledOnceWhateverElseArrives) {
    ShellTestHost host;
    host.UseLocalKind();
    host.controls.RzCheckBox17->setChecked(false);  // no photo download: the road ends in the handler
    TDriverInfo row;
    row.ip = kTermIp;
    row.contrname = "Проходная";
    host.grid->UpdateGridRow(row, false, true);

    TCallbackHandler handler(host);
    std::atomic<int> dropRuns{0};
    TCallbackQueue queue([&](const QString&) { ++dropRuns; });
    QObject::connect(&queue, &TCallbackQueue::Received, &handler, &TCallbackHandler::FdCallBack);
    TZvFaceDriverHttpServer server(0, "127.0.0.1");
    ASSERT_TRUE(server.Active()) << server.ListenError().toStdString();
    server.SetOnCallBack([&](TFdCallBackType kind, const QString& ip, const QStringList& data,
                             const QStringList& body) { queue.Push(kind, ip, data, body); });
    int recognitions = 0;
    int heartbeats = 0;
    QObject::connect(&handler, &TCallbackHandler::Handled, [&](TFdCallBackType kind, const QString& ip) {
        if (ip != kTermIp)
            return;
        if (kind == TFdCallBackType::IdentifyCallBack)
            ++recognitions;
        else if (kind == TFdCallBackType::DeviceHeartBeat)
            ++heartbeats;
    });
    const quint16 port = server.Port();
    QCoreApplication::processEvents();
    ResetPeakRss();
    const long rssBefore = PeakRssKiB();

    // 2,000 connections that never send, from 40 addresses.
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = ConnectFrom(port, "127.0.1." + std::to_string(1 + i % 40));
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    // 100 senders that dribble a header, a byte every 200 ms.
    load.emplace_back([&] {
        std::vector<int> slow;
        for (int i = 0; i < 100; ++i)
            slow.push_back(ConnectFrom(port, "127.0.2." + std::to_string(1 + i % 4)));
        const std::string header = "POST /IdentifyCallBack HTTP/1.1\r\nHost: terminal\r\nContent-Length: 2\r\n";
        for (size_t at = 0; !stop && at < header.size(); ++at) {
            for (int fd : slow)
                ::send(fd, header.data() + at, 1, MSG_NOSIGNAL);
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(20ms);
        }
        for (int fd : slow)
            ::close(fd);
    });
    // Header floods: endless short headers, a new connection whenever one is closed.
    for (int f = 0; f < 4; ++f)
        load.emplace_back([&, f] {
            std::string block = "POST /IdentifyCallBack HTTP/1.1\r\n";
            while (block.size() < 64 * 1024)
                block += "X-Flood: y\r\n";
            while (!stop) {
                const int fd = ConnectFrom(port, "127.0.3." + std::to_string(1 + f));
                for (int sent = 0; !stop && sent < 64; ++sent)
                    if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
                        break;
                ::close(fd);
            }
        });
    // Posts of four million short lines each.
    for (int p = 0; p < 4; ++p)
        load.emplace_back([&, p] {
            std::string body;
            body.reserve(TZvFaceDriverHttpServer::kMaxBodyBytes);
            while (body.size() < TZvFaceDriverHttpServer::kMaxBodyBytes)
                body += "a\n";
            httplib::Client cli("127.0.0.1", port);
            cli.set_interface("127.0.4." + std::to_string(1 + p));
            cli.set_read_timeout(20);
            cli.Post("/IdentifyCallBack", body, "application/json");
        });
    std::this_thread::sleep_for(300ms);

    // The terminal's own posts: a heartbeat nested 100,000 levels deep, then a recognition.
    httplib::Client terminal("127.0.0.1", port);
    terminal.set_interface(kTermIp);
    terminal.set_connection_timeout(1);
    terminal.set_read_timeout(1);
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
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(Pump([&] { return recognitions >= 1 && heartbeats >= 1; }));

    stop = true;
    for (auto& t : load)
        t.join();
    for (int fd : idle)
        ::close(fd);
    Pump([&] { return queue.Pending() == 0; });

    EXPECT_EQ(recognitions, 1);
    EXPECT_EQ(heartbeats, 1);
    // The nested heartbeat was refused whole: its row is as it was.
    ASSERT_EQ(host.grid->rowCount(), 1);
    EXPECT_EQ(host.grid->CellText(0, host.grid->GridCols.version), "");
    EXPECT_EQ(dropRuns, 0);
    // Posts of millions of lines stay a small multiple of their size (the
    // load's own bodies are in this figure too).
    const long grownMiB = (PeakRssKiB() - rssBefore) / 1024;
    std::printf("peak memory grew by %ld MiB\n", grownMiB);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
    EXPECT_LT(grownMiB, 256);
#endif
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
