// Draining one terminal's change queue on Firebird as the synchronisation
// worker does: ProcessGetRec (queue row, person, card, portrait) then
// ProcessDelRec per row, through the integration object connected as the
// application connects it, every statement in a transaction of its own.
// The terminal has 1,000, 10,000 or 100,000 rows among as many rows of each of
// 20 other terminals, interleaved as the triggers write them: each change a
// creation, or (renew 1) a removal then a creation, as the triggers queue a
// changed person.
//
// Counters: rows_per_second and changes_per_second; get_us and del_us, the
// mean time per row of each call; forced_writes, whether the database writes
// synchronously. The second argument runs the same database with forced
// writes as created (1) or switched off (0), to show what the commits' disk
// writes cost.
// BM_DrainStatements drains a queue of 3,000 rows on each engine (Firebird,
// MariaDB, PostgreSQL) through the database session alone, with the worker's
// statements: the terminal's first row, then its removal. All in one
// transaction, so that the commits' disk writes do not hide what a statement
// costs on our side (rows_per_second, us_per_statement).
// Needs the test servers (scripts/test-servers.sh start). Every
// statement costs a few round trips to the server: a forwarder in between
// that delays small writes (Nagle) adds its delayed-acknowledgement wait to
// each of them, so forward with TCP_NODELAY when measuring.
#include "PercoFixture.h"
#include "TestServers.h"
#include "ZvFaceIntegrationDriver.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kTerminal = QStringLiteral("10.0.0.1");
constexpr int kOtherTerminals = 20;

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_DrainQueue(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const bool forcedAsCreated = state.range(1) != 0;
    const std::vector<int> change = state.range(2) != 0 ? std::vector<int>{0, 1} : std::vector<int>{1};
    QString why;
    const auto db = TPercoFixture::Create(TPercoSchema::PortraitTable, true, &why);
    if (!db) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    if (const QString failed = db->SetForcedWrites(forcedAsCreated); !failed.isEmpty()) {
        state.SkipWithError(failed.toStdString().c_str());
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
    QStringList terminals{kTerminal};
    for (int i = 1; i <= kOtherTerminals; ++i)
        terminals << QStringLiteral("10.0.1.%1").arg(i);
    // Persons with a portrait in the portrait table and in STAFF.PORTRET.
    db->FillQueue(terminals, {TPercoFixture::kIvanov, TPercoFixture::kPetrova}, rows / int(change.size()), change);
    const bool forced = SqlToInt64(db->Sql().exec("SELECT MON$FORCED_WRITES FROM MON$DATABASE").rows.at(0).at(0)) != 0;

    int drained = 0;
    int st = 0;
    Clock::duration get{}, del{};
    for (auto _ : state) {
        QString key, fio, card;
        QByteArray photo;
        for (;;) {
            const auto t0 = Clock::now();
            const bool ok = acs.ProcessGetRec(kTerminal, key, st, fio, card, photo, true);
            const auto t1 = Clock::now();
            get += t1 - t0;
            if (!ok || (st != 0 && st != 1))
                break;
            const bool removed = acs.ProcessDelRec(kTerminal, true);
            del += Clock::now() - t1;
            if (!removed)
                break;
            ++drained;
        }
        benchmark::DoNotOptimize(photo.data());
    }
    if (drained != rows || st != -1) {
        state.SkipWithError(("drained " + std::to_string(drained) + " rows: " + failure.toStdString()).c_str());
        return;
    }
    state.SetItemsProcessed(drained);
    state.counters["rows_per_second"] = benchmark::Counter(drained, benchmark::Counter::kIsRate);
    state.counters["changes_per_second"] =
        benchmark::Counter(double(drained) / double(change.size()), benchmark::Counter::kIsRate);
    state.counters["get_us"] = Micros(get) / drained;
    state.counters["del_us"] = Micros(del) / drained;
    state.counters["forced_writes"] = forced ? 1 : 0;
}

BENCHMARK(BM_DrainQueue)
    ->ArgNames({"rows", "forced", "renew"})
    ->ArgsProduct({{1000, 10000, 100000}, {1, 0}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_DrainStatements(benchmark::State& state) {
    const auto engine = static_cast<TestEngine>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    QString why;
    const auto db = TestDatabase::create(engine, &why);
    if (!db) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const bool firebird = engine == TestEngine::Firebird;
    const QString first = firebird
        ? QStringLiteral("SELECT FIRST 1 Seq, PersonKey, State FROM ZvQueue WHERE Drv = :drv ORDER BY Seq")
        : QStringLiteral("SELECT Seq, PersonKey, State FROM ZvQueue WHERE Drv = :drv ORDER BY Seq LIMIT 1");
    int drained = 0;
    try {
        const auto s = db->open();
        s->exec(QStringLiteral("CREATE TABLE ZvQueue (Seq INTEGER NOT NULL PRIMARY KEY, Drv VARCHAR(40) NOT NULL, "
                               "PersonKey INTEGER NOT NULL, State INTEGER NOT NULL)"));
        s->exec(QStringLiteral("CREATE INDEX ZvQueueDrv ON ZvQueue (Drv, Seq)"));
        s->begin();
        for (int i = 0; i < rows; ++i)
            s->exec(QStringLiteral("INSERT INTO ZvQueue (Seq, Drv, PersonKey, State) VALUES (:seq, :drv, :key, 1)"),
                    {qint64(i + 1), kTerminal, qint64(1000 + i % 50)});
        s->commit();
        for (auto _ : state) {
            s->begin();
            for (;;) {
                const SqlResult r = s->exec(first, {kTerminal});
                if (r.rows.empty())
                    break;
                s->exec(QStringLiteral("DELETE FROM ZvQueue WHERE Seq = :seq"), {r.rows[0][0]});
                ++drained;
            }
            s->commit();
        }
    } catch (const SqlError& e) {
        state.SkipWithError(e.text().toStdString().c_str());
        return;
    }
    if (drained != rows) {
        state.SkipWithError(("drained " + std::to_string(drained) + " rows").c_str());
        return;
    }
    state.SetItemsProcessed(drained);
    state.SetLabel(TestEngineName(engine));
    state.counters["rows_per_second"] = benchmark::Counter(drained, benchmark::Counter::kIsRate);
    state.counters["us_per_statement"] =
        benchmark::Counter(2.0 * drained, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

BENCHMARK(BM_DrainStatements)
    ->ArgNames({"engine", "rows"})
    ->ArgsProduct({{int(TestEngine::Firebird), int(TestEngine::MySql), int(TestEngine::PostgreSql)}, {3000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
