// Load on the callback server: N terminals, each from its own 127.0.0.N address,
// post recognition bodies to "/IdentifyCallBack" at once, one connection per post
// as terminals do. Reports posts per second, latency percentiles, and whether
// every post reached the handler exactly once. Loopback only, bounded in count.
#include "ZvFaceDriverHttpServer.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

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

std::string RecognitionBody(int terminal, int seq) {
    static const std::string photo(4096, 'A');  // a small Base64 recognition photo
    return R"({"aliveType":"1","attendance":{"attendanceId":0,"attendanceStatus":""},"base64":")" + photo +
           R"(","deviceKey":"84E0F42)" + std::to_string(terminal) + R"(","idcardNum":"12345678",)"
           R"("identifyType":"1","ip":"127.0.0.)" + std::to_string(10 + terminal) +
           R"(","maskState":"1","model":"0","name":"\u041F\u0451\u0442\u0440","path":"ftp://x/IdentifyRecords/a.jpg",)"
           R"("personId":"p)" + std::to_string(seq) + R"(","recModeType":"1","recType":1,"standard":"37.3",)"
           R"("tempUnit":"0","temperature":"36.6","temperatureState":1,"time":"1650000000000","type":"face_0"})";
}

void BM_IdentifyCallBackLoad(benchmark::State& state) {
    const int terminals = static_cast<int>(state.range(0));
    const int total = terminals * kPostsPerTerminal;
    TZvFaceDriverHttpServer server(0, QStringLiteral("127.0.0.1"));
    if (!server.Active()) {
        state.SkipWithError(server.ListenError().toStdString().c_str());
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    std::unordered_map<std::string, int> delivered;
    int events = 0;
    server.SetOnCallBack([&](TFdCallBackType, const QString& ip, const QStringList& data, const QStringList&) {
        const QString text = data.join(QString());
        const qsizetype at = text.indexOf(QLatin1String("\"personId\":\""));
        const std::string key = ip.toStdString() + '|' + text.mid(at, text.indexOf(u',', at) - at).toStdString();
        std::lock_guard lock(m);
        ++delivered[key];
        ++events;
        cv.notify_all();
    });

    std::vector<double> latenciesMs;
    bool exactlyOnce = true;
    int failed = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(m);
            delivered.clear();
            events = 0;
        }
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
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return events >= total; });
            bool once = events == total && static_cast<int>(delivered.size()) == total;
            for (const auto& [key, n] : delivered)
                once = once && n == 1;
            exactlyOnce = exactlyOnce && once;
        }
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

}  // namespace

BENCHMARK(BM_IdentifyCallBackLoad)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

BENCHMARK_MAIN();
