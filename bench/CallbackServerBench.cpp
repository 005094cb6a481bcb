// Load on the callback server: terminals, each from its own 127.0.0.N address,
// post recognition bodies to "/IdentifyCallBack" at once, one connection per post
// as terminals do. Reports posts per second, latency percentiles, and whether
// every post reached the handler exactly once. Loopback only, bounded in count.
#include "ZvFaceDriverApi.h"
#include "ZvFaceDriverHttpServer.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace zv;

namespace {

constexpr int kPostsPerTerminal = 100;

// A recognition as a terminal posts it, its Base64 photo making it about `size` bytes.
std::string RecognitionBody(int terminal, int seq, std::size_t size = 4600) {
    const std::string head = R"({"aliveType":"1","attendance":{"attendanceId":0,"attendanceStatus":""},"base64":")";
    const std::string tail =
        R"(","deviceKey":"84E0F42)" + std::to_string(terminal) + R"(","idcardNum":"12345678",)"
        R"("identifyType":"1","ip":"127.0.0.)" + std::to_string(10 + terminal) +
        R"(","maskState":"1","model":"0","name":"\u041F\u0451\u0442\u0440","path":"ftp://x/IdentifyRecords/a.jpg",)"
        R"("personId":"p)" + std::to_string(seq) + R"(","recModeType":"1","recType":1,"standard":"37.3",)"
        R"("tempUnit":"0","temperature":"36.6","temperatureState":1,"time":"1650000000000","type":"face_0"})";
    std::string photo(size > head.size() + tail.size() ? size - head.size() - tail.size() : 4, 'A');
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7 + seq) % 64];
    return head + photo + tail;
}

// The person a recognition names, found in its bytes without reading the whole body.
std::string PersonIdOf(std::string_view body) {
    const std::string_view key = R"("personId":")";
    const auto at = body.find(key);
    if (at == std::string_view::npos)
        return {};
    const auto from = at + key.size();
    return std::string(body.substr(from, body.find('"', from) - from));
}

// Counts what reached OnCallBack, by sender and person, and waits for a number of events.
class Deliveries {
public:
    TFdOnCallBack Handler() {
        return [this](TFdCallBackType, const QString& ip, const TFdCallBackData& data, const QStringList&) {
            const std::string key = ip.toStdString() + '|' + PersonIdOf(data.Bytes());
            std::lock_guard lock(m_);
            ++delivered_[key];
            ++events_;
            cv_.notify_all();
        };
    }
    void Clear() {
        std::lock_guard lock(m_);
        delivered_.clear();
        events_ = 0;
    }
    // Whether `total` distinct posts arrived once each within 30 s.
    bool WaitExactlyOnce(int total) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return events_ >= total; });
        bool once = events_ == total && static_cast<int>(delivered_.size()) == total;
        for (const auto& [key, n] : delivered_)
            once = once && n == 1;
        return once;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::unordered_map<std::string, int> delivered_;
    int events_ = 0;
};

// Binds `deliveries` to a server that is listening; false (and the benchmark skipped) when it is not.
bool Serve(benchmark::State& state, TZvFaceDriverHttpServer& server, Deliveries& deliveries) {
    if (!server.Active()) {
        state.SkipWithError(server.ListenError().toStdString().c_str());
        return false;
    }
    server.SetOnCallBack(deliveries.Handler());
    return true;
}

void BM_IdentifyCallBackLoad(benchmark::State& state) {
    const int terminals = static_cast<int>(state.range(0));
    const int total = terminals * kPostsPerTerminal;
    TZvFaceDriverHttpServer server(0, QStringLiteral("127.0.0.1"));
    Deliveries deliveries;
    if (!Serve(state, server, deliveries))
        return;

    std::vector<double> latenciesMs;
    bool exactlyOnce = true;
    int failed = 0;
    for (auto _ : state) {
        deliveries.Clear();
        std::vector<std::vector<double>> perTerminal(terminals);
        std::atomic<int> errors{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < terminals; ++t) {
            threads.emplace_back([&, t] {
                const std::string source = "127.0.0." + std::to_string(10 + t);
                for (int i = 0; i < kPostsPerTerminal; ++i) {
                    const std::string body = RecognitionBody(t, i);
                    httplib::Client cli("127.0.0.1", server.Port());
                    cli.set_interface(source);
                    cli.set_connection_timeout(5);
                    cli.set_read_timeout(5);
                    const auto start = std::chrono::steady_clock::now();
                    const auto res = cli.Post("/IdentifyCallBack", body, "application/json");
                    const auto end = std::chrono::steady_clock::now();
                    if (!res || res->status != 200)
                        ++errors;
                    perTerminal[t].push_back(std::chrono::duration<double, std::milli>(end - start).count());
                }
            });
        }
        for (auto& th : threads)
            th.join();
        exactlyOnce = deliveries.WaitExactlyOnce(total) && exactlyOnce;
        failed += errors;
        for (const auto& v : perTerminal)
            latenciesMs.insert(latenciesMs.end(), v.begin(), v.end());
    }

    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto percentile = [&](double p) {
        if (latenciesMs.empty())
            return 0.0;
        const auto idx = static_cast<size_t>(p * static_cast<double>(latenciesMs.size() - 1));
        return latenciesMs[idx];
    };
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["posts_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * total),
                                                       benchmark::Counter::kIsRate);
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = latenciesMs.empty() ? 0.0 : latenciesMs.back();
    state.counters["failed"] = failed;
    state.counters["delivered_once"] = exactlyOnce ? 1 : 0;
}

BENCHMARK(BM_IdentifyCallBackLoad)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// A socket from `source` (a loopback address standing for a terminal) connected
// to the server; `ok` says whether binding and connecting succeeded.
int ConnectFrom(quint16 port, const std::string& source, bool& ok, int receiveTimeoutS = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveTimeoutS > 0) {
        timeval tv{receiveTimeoutS, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
         ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
    return fd;
}

// One post on its own connection, written whole, its answer read to the end:
// the server closes once the post's event has been handled.
bool PostOnce(quint16 port, const std::string& source, const std::string& request) {
    bool ok = false;
    const int fd = ConnectFrom(port, source, ok);
    for (std::size_t sent = 0; ok && sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? static_cast<std::size_t>(n) : 0;
    }
    char answer[256];
    std::size_t got = 0;
    for (ssize_t n; ok && (n = ::recv(fd, answer + got, sizeof answer - got, 0)) > 0;)
        got = std::min(got + static_cast<std::size_t>(n), sizeof answer - 1);
    ::close(fd);
    return ok && got > 12 && std::string_view(answer, 12) == "HTTP/1.1 200";
}

// Posts per second of recognitions of `size` bytes from 16 terminals at once,
// until each has reached OnCallBack; -1 when one was lost or refused.
double PostRate(TZvFaceDriverHttpServer& server, Deliveries& deliveries, std::size_t size, int perTerminal) {
    constexpr int kTerminals = 16;
    std::vector<std::vector<std::string>> requests(kTerminals);
    for (int t = 0; t < kTerminals; ++t)
        for (int i = 0; i < perTerminal; ++i) {
            const std::string body = RecognitionBody(t, i, size);
            requests[t].push_back("POST /IdentifyCallBack HTTP/1.1\r\nHost: pc\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    deliveries.Clear();
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kTerminals; ++t)
        threads.emplace_back([&, t] {
            const std::string source = "127.0.0." + std::to_string(10 + t);
            for (const std::string& r : requests[t])
                failed += PostOnce(server.Port(), source, r) ? 0 : 1;
        });
    for (auto& th : threads)
        th.join();
    const bool once = deliveries.WaitExactlyOnce(kTerminals * perTerminal);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return once && failed == 0 ? kTerminals * perTerminal / seconds : -1;
}

// Recognitions with a 2 KB body and with a 200 KB one (a photo inside), in
// alternating rounds so that both meet the same machine load: the rate of
// each and the ratio of the large to the small.
void BM_LargeAndSmallPostRates(benchmark::State& state) {
    TZvFaceDriverHttpServer server(0, QStringLiteral("127.0.0.1"));
    Deliveries deliveries;
    if (!Serve(state, server, deliveries))
        return;
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        const double s = PostRate(server, deliveries, 2 * 1000, 250);
        const double l = PostRate(server, deliveries, 200 * 1000, 100);
        if (s < 0 || l < 0) {
            state.SkipWithError("a post was lost or refused");
            return;
        }
        small += s;
        large += l;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["small_per_s"] = small / n;
    state.counters["large_per_s"] = large / n;
    state.counters["large_to_small"] = large / small;
}

BENCHMARK(BM_LargeAndSmallPostRates)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::size_t kPiece = 16 * 1024;

// One post on its own connection: the status of its answer, read as a load
// tool reads it (the header and the body it announces, then the connection is
// closed), so that a sender never waits for the post's event. Empty when no
// answer came.
std::string PostForStatus(quint16 port, const std::string& source, const std::string& request) {
    bool ok = false;
    const int fd = ConnectFrom(port, source, ok, 30);
    // In pieces with a pause between them, as a post comes over a network:
    // the server meets each body part by part. A refusal may come before the
    // whole body is sent.
    for (std::size_t sent = 0; ok && sent < request.size();) {
        if (sent > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const ssize_t n =
            ::send(fd, request.data() + sent, std::min<std::size_t>(request.size() - sent, kPiece), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[512];
    std::size_t end = std::string::npos;
    while (ok) {
        const auto head = answer.find("\r\n\r\n");
        if (head != std::string::npos) {
            const auto at = answer.find("Content-Length: ");
            end = head + 4 + (at < head ? std::stoul(answer.substr(at + 16)) : 0);
            if (answer.size() >= end)
                break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return end != std::string::npos && answer.size() >= end ? answer.substr(0, answer.find("\r\n")) : std::string();
}

// This process's peak resident memory in KiB since ResetPeakRss().
long PeakRssKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib;
}

void ResetPeakRss() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// More 200 KB recognitions than the handler can take: 32 terminals post at
// once, each post on its own connection, and the handler reads each post into
// the recognition class and takes two milliseconds more, as the window does with
// its row, its log line and its photo. Every post answered 200 must reach the
// handler; the rest must be refused (503). Reports the posts answered per
// second, those answered and then lost, those refused, the peak memory above
// what the process held before, and the most the bodies held at once.
void BM_OverloadOfLargePosts(benchmark::State& state) {
    constexpr int kTerminals = 32;
    constexpr int kPostsEach = 150;
    TZvFaceDriverHttpServer server(0, QStringLiteral("127.0.0.1"));
    if (!server.Active()) {
        state.SkipWithError(server.ListenError().toStdString().c_str());
        return;
    }
    std::atomic<int> delivered{0};
    server.SetOnCallBack([&](TFdCallBackType, const QString&, const TFdCallBackData& data, const QStringList&) {
        TIdentifyCallBack rec;
        rec.SetAsJsonUtf8(data.Utf8());
        benchmark::DoNotOptimize(rec.PersonId.constData());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++delivered;
    });
    std::vector<std::vector<std::string>> requests(kTerminals);
    for (int t = 0; t < kTerminals; ++t)
        for (int i = 0; i < kPostsEach; ++i) {
            const std::string body = RecognitionBody(t, i, 200 * 1000);
            requests[t].push_back("POST /IdentifyCallBack HTTP/1.1\r\nHost: pc\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    double answeredPerS = 0;
    double lost = 0;
    double refused = 0;
    double other = 0;
    long peakMiB = 0;
    for (auto _ : state) {
        delivered = 0;
        std::atomic<int> ok{0};
        std::atomic<int> busy{0};
        std::atomic<int> failed{0};
        ResetPeakRss();
        const long before = PeakRssKiB();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kTerminals; ++t)
            threads.emplace_back([&, t] {
                const std::string source = "127.0.0." + std::to_string(10 + t);
                for (const std::string& r : requests[t]) {
                    const std::string status = PostForStatus(server.Port(), source, r);
                    if (status == "HTTP/1.1 200 OK")
                        ++ok;
                    else if (status == "HTTP/1.1 503 Service Unavailable")
                        ++busy;
                    else
                        ++failed;
                }
            });
        for (auto& th : threads)
            th.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The posts answered drain; a lost one never comes, so stop once nothing has come for 3 s.
        for (int last = -1, still = 0; delivered < ok && still < 30; std::this_thread::sleep_for(
                                                                          std::chrono::milliseconds(100))) {
            still = delivered == last ? still + 1 : 0;
            last = delivered;
        }
        answeredPerS += ok / seconds;
        lost += ok - delivered;
        refused += busy;
        other += failed;
        peakMiB = std::max(peakMiB, (PeakRssKiB() - before) / 1024);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["answered_200_per_s"] = answeredPerS / n;
    state.counters["lost_after_200"] = lost / n;
    state.counters["refused_503"] = refused / n;
    state.counters["failed"] = other / n;
    state.counters["peak_MiB"] = static_cast<double>(peakMiB);
    state.counters["peak_body_MiB"] = static_cast<double>(server.PeakBodyBytes()) / (1024 * 1024);
}

BENCHMARK(BM_OverloadOfLargePosts)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A recognition body as OnCallBack receives it, read into the recognition
// class as the window's callback handling does.
void BM_ReadRecognition(benchmark::State& state) {
    const std::string body = RecognitionBody(1, 1, static_cast<std::size_t>(state.range(0)));
    const TFdCallBackData data(QByteArray::fromStdString(body));
    for (auto _ : state) {
        TIdentifyCallBack rec;
        rec.SetAsJsonUtf8(data.Utf8());
        benchmark::DoNotOptimize(rec.PersonId.constData());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

BENCHMARK(BM_ReadRecognition)->Arg(2 * 1000)->Arg(200 * 1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
