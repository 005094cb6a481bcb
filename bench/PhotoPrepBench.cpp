// Preparing one camera photo for upload, as the synchronisation worker does for every face:
// JPEG in, upload text out. Run pinned to one core (taskset -c N) for per-core figures.
//
// The same work in a process whose callback server is running and has just
// taken a burst of recognitions with photos, as in the program: nothing the
// server does may slow the rest of the process down. For a fair comparison
// run each in a process of its own, in turns, e.g.
//   for i in 1 2 3; do for f in 'Text/' 'Running/'; do
//     bench_photo --benchmark_filter="$f"12; done; done
#include "PhotoPrep.h"
#include "TestPictures.h"
#include "ZvFaceDriverHttpServer.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zv;

namespace {

const QByteArray& Photo(int megapixels) {
    static const QByteArray twelve = test::CameraJpeg({4000, 3000});
    static const QByteArray two = test::CameraJpeg({1600, 1200});
    return megapixels == 12 ? twelve : two;
}

void PhotoToUploadText(benchmark::State& state) {
    const QByteArray& original = Photo(int(state.range(0)));
    qsizetype textSize = 0;
    for (auto _ : state) {
        QByteArray photo = original;
        QString err;
        if (!NormalizePhoto(photo, err)) {
            state.SkipWithError(err.toStdString().c_str());
            break;
        }
        const QString text = PhotoToBase64Lines(photo);
        textSize = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["photo_bytes"] = double(original.size());
    state.counters["text_chars"] = double(textSize);
}

void BM_PhotoToUploadText(benchmark::State& state) {
    PhotoToUploadText(state);
}

// A callback server on loopback for the rest of the process, after 8 terminals
// have posted 50 recognitions of 200 KB each and every post was answered.
bool CallbackServerAfterABurst() {
    static const bool ready = [] {
        static TZvFaceDriverHttpServer server(0, QStringLiteral("127.0.0.1"));
        if (!server.Active())
            return false;
        const std::string body = R"({"personId":"7","temperatureState":1,"base64":")" + std::string(200 * 1000, 'A') + R"("})";
        std::atomic<int> answered{0};
        std::vector<std::thread> terminals;
        for (int t = 0; t < 8; ++t)
            terminals.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    httplib::Client cli("127.0.0.1", server.Port());
                    cli.set_interface("127.0.0." + std::to_string(10 + t));
                    const auto res = cli.Post("/IdentifyCallBack", body, "application/json");
                    answered += res && res->status == 200 ? 1 : 0;
                }
            });
        for (auto& t : terminals)
            t.join();
        return answered == 8 * 50;
    }();
    return ready;
}

void BM_PhotoToUploadText_CallbackServerRunning(benchmark::State& state) {
    if (!CallbackServerAfterABurst()) {
        state.SkipWithError("the callback server did not take the burst");
        return;
    }
    PhotoToUploadText(state);
}

// The same work decoding every pixel before shrinking: what the decoder's own reduction saves.
void BM_PhotoToUploadText_FullDecode(benchmark::State& state) {
    const QByteArray& original = Photo(int(state.range(0)));
    for (auto _ : state) {
        QImage image;
        image.loadFromData(original, "jpeg");
        const QImage shrunk = image.scaled(NormalizedPhotoSize(image.size()), Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
        const QByteArray jpeg = test::Encode(shrunk, "jpeg", kPhotoJpegQuality);
        const QString text = PhotoToBase64Lines(jpeg);
        benchmark::DoNotOptimize(text.constData());
    }
}

}  // namespace

BENCHMARK(BM_PhotoToUploadText)->Arg(12)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoToUploadText_FullDecode)->Arg(12)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoToUploadText_CallbackServerRunning)->Arg(12)->Arg(2)->Unit(benchmark::kMillisecond);
