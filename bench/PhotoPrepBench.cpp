// Preparing one camera photo for upload, as the synchronisation worker does for every face:
// JPEG in, upload text out. Run pinned to one core (taskset -c N) for per-core figures.
#include "PhotoPrep.h"
#include "TestPictures.h"

#include <benchmark/benchmark.h>

using namespace zv;

namespace {

const QByteArray& Photo(int megapixels) {
    static const QByteArray twelve = test::CameraJpeg({4000, 3000});
    static const QByteArray two = test::CameraJpeg({1600, 1200});
    return megapixels == 12 ? twelve : two;
}

void BM_PhotoToUploadText(benchmark::State& state) {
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
