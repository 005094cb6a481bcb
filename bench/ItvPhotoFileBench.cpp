// Finding a person's photo file in the ITV kind's photo folder, as ProcessGetRec
// does for every queued person: folders of a few to many thousand photos, the
// person's file present or missing.
#include "ItvDrv.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace zv;

namespace {

void BM_ItvPhotoFile(benchmark::State& state) {
    QTemporaryDir dir;
    const int files = int(state.range(0));
    for (int i = 0; i < files; ++i) {
        QFile f(dir.filePath(QString::number(i) + (i % 2 ? ".JPG" : ".jpg")));
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the folder");
            return;
        }
    }
    const bool present = state.range(1) != 0;
    const QString id = present ? QString::number(files - 1) : QStringLiteral("999999999");
    for (auto _ : state) {
        const QString path = ItvPhotoFile(dir.path(), id);
        if (path.isEmpty() == present)
            state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(path.constData());
    }
}

BENCHMARK(BM_ItvPhotoFile)->ArgsProduct({{10, 1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
