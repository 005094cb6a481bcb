// What the Bastion-2 triggers cost the ACS's own writes on the test PostgreSQL
// server, with 10 terminals registered.
//
// BM_AcsWriters/mode/writers: 1 to 8 ACS sessions for 5 s, each transaction
// renaming one random person and blocking or unblocking one random card of
// 2,000. Counters: commits_per_second and failures (ACS transactions that
// failed); mode 3 also renews the installation (BDConfig) every 300 ms
// meanwhile: renewals and renewal_failures.
// BM_BulkRename/N/mode: one ACS statement renaming all N persons (each with one
// pass and card). Counters: us_per_person.
// mode 0: no triggers; 1: the triggers, staff.pass indexed by personid and by
// cardid; 2: the triggers without those two indexes; 4: the triggers
// serialised as an earlier version did, on an advisory key instead of the
// lock of a table of ours.
// Needs the test PostgreSQL server (scripts/test-servers.sh start).
#include "Bast2Fixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<TZvFaceIntegrationDriver> Connected(TBast2Fixture& db) {
    auto obj = std::make_unique<TZvFaceIntegrationDriver>(TFdDriverType::Fdbast2);
    QString msg;
    bool need = false;
    if (!obj->CheckBd(db.Server(), db.Database(), {}, db.UserName(), db.Password(), msg, need))
        return nullptr;
    return obj;
}

std::unique_ptr<TBast2Fixture> Database(benchmark::State& state, int persons, int mode) {
    QString why;
    auto db = TBast2Fixture::Create(false, &why);
    if (!db) {
        state.SkipWithError(why.toStdString().c_str());
        return nullptr;
    }
    const std::vector<SqlValue> n{qint64{persons}};
    db->Exec("INSERT INTO staff.person SELECT g, 'Фамилия' || g, 'Имя', 'Отчество', "
             "decode(repeat('ab', 4000), 'hex'), 0 FROM generate_series(1, :n) g", n);
    db->Exec("INSERT INTO staff.card SELECT g, to_hex(g + 1000000), 1, NULL FROM generate_series(1, :n) g", n);
    db->Exec("INSERT INTO staff.pass SELECT g, g, g, NULL FROM generate_series(1, :n) g", n);
    if (mode == 2) {
        db->Exec("DROP INDEX staff.pass_personid");
        db->Exec("DROP INDEX staff.pass_cardid");
    }
    db->Exec("ANALYZE");
    if (mode == 0)
        return db;
    const auto obj = Connected(*db);
    if (!obj || !obj->BDConfig()) {
        state.SkipWithError("installation failed");
        return nullptr;
    }
    if (mode == 4)
        db->UseAdvisoryCommitLock();
    for (int t = 1; t <= 10; ++t)
        obj->AddDriver("10.0.0." + QString::number(t));
    return db;
}

void BM_AcsWriters(benchmark::State& state) {
    constexpr int kPersons = 2000;
    const int kWriters = static_cast<int>(state.range(1));
    const auto db = Database(state, kPersons, static_cast<int>(state.range(0)));
    if (!db)
        return;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> commits{0}, failures{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                const auto s = db->Open();
                std::mt19937 gen(static_cast<unsigned>(w + 1));
                std::uniform_int_distribution<int> pick(1, kPersons);
                while (!stop) {
                    try {
                        s->begin();
                        s->exec("UPDATE staff.person SET name = 'Фамилия ' || :v WHERE personid = :id",
                                {qint64{pick(gen)}, qint64{pick(gen)}});
                        s->exec("UPDATE staff.card SET blocked = CASE WHEN blocked IS NULL THEN 1 END "
                                "WHERE cardid = :id",
                                {qint64{pick(gen)}});
                        s->commit();
                        ++commits;
                    } catch (const SqlError&) {
                        ++failures;
                        try {
                            s->rollback();
                        } catch (const SqlError&) {
                        }
                    }
                }
            });
        }
        const auto start = Clock::now();
        int renewals = 0, renewalFailures = 0;
        if (state.range(0) == 3) {
            const auto obj = Connected(*db);
            while (Clock::now() - start < std::chrono::seconds(5)) {
                ++renewals;
                if (!obj || !obj->BDConfig())
                    ++renewalFailures;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            state.counters["renewals"] = renewals;
            state.counters["renewal_failures"] = renewalFailures;
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(5));
        stop = true;
        for (auto& t : writers)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["commits_per_second"] = static_cast<double>(commits) / seconds;
        state.counters["failures"] = static_cast<double>(failures);
    }
}

void BM_BulkRename(benchmark::State& state) {
    const int persons = static_cast<int>(state.range(0));
    const auto db = Database(state, persons, static_cast<int>(state.range(1)));
    if (!db)
        return;
    for (auto _ : state) {
        const auto start = Clock::now();
        db->Exec("UPDATE staff.person SET name = name || '.'");
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        state.counters["us_per_person"] = us / persons;
    }
}

}  // namespace

BENCHMARK(BM_AcsWriters)
    ->ArgNames({"mode", "writers"})
    ->ArgsProduct({{0, 1, 4}, {1, 2, 4, 8}})
    ->Args({2, 8})
    ->Args({3, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BulkRename)
    ->ArgNames({"persons", "mode"})
    ->ArgsProduct({{1000, 5000, 10000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
