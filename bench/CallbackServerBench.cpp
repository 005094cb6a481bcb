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

// One post on its own connection, written whole, its answer read to the end:
// the server closes once the post's event has been handled.
bool PostOnce(quint16 port, const std::string& source, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
              ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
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
