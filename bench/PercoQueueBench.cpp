// Draining a terminal's change queue on a PERCo database: 10,000 queued
// changes of one terminal, each handed out by ProcessGetRec (queue row, person,
// card and portrait) and removed by ProcessDelRec, as the synchronisation
// worker does. Reports rows per second. Needs the test Firebird server
// (scripts/test-servers.sh start).
#include "PercoFixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <benchmark/benchmark.h>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kRows = 10000;
const QString kTerminal = QStringLiteral("10.0.0.1");

void BM_PercoDrainQueue(benchmark::State& state) {
    QString why;
    const auto db = TPercoFixture::Create(TPercoSchema::PortraitTable, true, &why);
    if (!db) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    TZvFaceIntegrationDriver acs(db->DriverType());
    QString failure;
    acs.SetOnError([&](const QString& op, const QString&, const QString& text) { failure = op + ": " + text; });
    acs.SetWigType(4);
    QString msg;
    bool need = false;
    if (!acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need) ||
        !acs.BDConfig() || !acs.AddDriver(kTerminal)) {
        state.SkipWithError(failure.toStdString().c_str());
        return;
    }
    // Persons with a portrait in the portrait table and in STAFF.PORTRET.
    const std::vector<qint64> keys = {TPercoFixture::kIvanov, TPercoFixture::kPetrova};

    std::int64_t drained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db->FillQueue(kTerminal, keys, kRows);
        state.ResumeTiming();
        QString key, fio, card;
        QByteArray photo;
        int st = 0;
        int rows = 0;
        while (acs.ProcessGetRec(kTerminal, key, st, fio, card, photo, true) && st != -1) {
            if (st != 1 || !acs.ProcessDelRec(kTerminal, true))
                break;
            ++rows;
        }
        if (rows != kRows) {
            state.SkipWithError(("drained " + std::to_string(rows) + " rows: " + failure.toStdString()).c_str());
            return;
        }
        drained += rows;
        benchmark::DoNotOptimize(photo.data());
    }
    state.SetItemsProcessed(drained);
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(drained), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PercoDrainQueue)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
