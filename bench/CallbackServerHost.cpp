// The callback server on its own, for load tools from outside the program
// (bench/callback_vs_nginx.sh): listens on the given address and port, counts
// the posts handed to OnCallBack, and on SIGINT or SIGTERM prints the count
// and ends.
//   bench_callback_server_host PORT [ADDRESS]
#include "ZvFaceDriverHttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <atomic>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [ADDRESS]\n", argv[0]);
        return 2;
    }
    // Blocked before the server starts its threads, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const auto port = static_cast<quint16>(std::atoi(argv[1]));
    const QString address = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("127.0.0.1");
    zv::TZvFaceDriverHttpServer server(port, address);
    if (!server.Active()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.ListenError()));
        return 1;
    }
    std::atomic<long> events{0};
    server.SetOnCallBack(
        [&](zv::TFdCallBackType, const QString&, const zv::TFdCallBackData&, const QStringList&) { ++events; });
    std::printf("listening on %s:%u with %u I/O threads\n", qPrintable(address), server.Port(),
                zv::TZvFaceDriverHttpServer::IoThreads());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    std::printf("events %ld\n", events.load());
    return 0;
}
