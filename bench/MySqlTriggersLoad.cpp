// What the MySQL family's change triggers cost the ACS, on a Sigur database on
// the test MariaDB server (port 3305): eight ACS writers without pauses for a
// few seconds (transactions per second, failures by error code), then one ACS
// statement renaming 1,000, 5,000 and 10,000 persons (time per person).
//
//   bench_mysql_triggers none|installed [seconds] [persons|shared]
//   bench_mysql_triggers renewals [count] [pause ms] [port] [idle ms]
//
// "renewals": eight ACS writers whose transactions read a person, add a
// photo, pause `pause ms`, rename the person and replace another, then wait
// `idle ms` (by default as long as the pause; 0: the next transaction begins
// at once); meanwhile the installed triggers are made stale and renewed
// `count` times (8): how many renewals completed, how long each took, the
// writers' failures (none expected) by error code, and the ACS's statements
// (the pause itself not counted) while a renewal ran and while none did: the
// longest and the 99th percentile. `port` "lc": the server that folds table
// names (49002).
//
// "persons": each writer reads, renames and replaces persons of its own.
// "shared": each writer renames a person of its own together with one person
// all of them rename (so one statement waits for another writer's row after
// changing its own), then adds a photo.
//
// "installed" connects as the application does and installs the triggers with
// ten terminals; "none" runs the same load on a database without them.
#include "SigurFixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <QCoreApplication>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

using Clock = std::chrono::steady_clock;

const QString kAddPerson =
    "INSERT INTO personal (id, name, STATUS, CODEKEY) VALUES (:id, 'n', 'AVAILABLE', x'18000001')";

void Load(TSigurFixture& db, int writers, int seconds, bool shared) {
    db.Exec(kAddPerson, {qint64{9999}});
    for (int w = 0; w < writers; ++w) {
        for (int k = 0; k < 2; ++k)
            db.Exec(kAddPerson, {qint64{1000 + w * 10 + k}});
    }
    std::atomic<bool> stop{false};
    std::vector<int> done(static_cast<std::size_t>(writers));
    std::vector<std::map<long long, int>> failed(static_cast<std::size_t>(writers));
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            const auto s = db.Open();
            const qint64 id = 1000 + w * 10, other = id + 1;
            for (int i = 0; !stop; ++i) {
                try {
                    s->begin();
                    if (shared) {
                        s->exec("UPDATE personal SET name=:n WHERE id IN (:id, 9999)", {"n" + QString::number(i), id});
                        s->exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, 'x')", {id});
                        s->commit();
                        ++done[static_cast<std::size_t>(w)];
                        continue;
                    }
                    s->exec("SELECT name FROM personal WHERE id=:id", {id});
                    s->exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, 'x')", {id});
                    s->exec("UPDATE personal SET name=:n WHERE id=:id", {"n" + QString::number(i), id});
                    s->exec("DELETE FROM personal WHERE id=:id", {other});
                    s->exec(kAddPerson, {other});
                    s->commit();
                    ++done[static_cast<std::size_t>(w)];
                } catch (const SqlError& e) {
                    ++failed[static_cast<std::size_t>(w)][e.nativeCode()];
                    try {
                        s->rollback();
                    } catch (const SqlError&) {
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    int total = 0, failures = 0;
    std::map<long long, int> byCode;
    for (int w = 0; w < writers; ++w) {
        total += done[static_cast<std::size_t>(w)];
        for (const auto& [code, n] : failed[static_cast<std::size_t>(w)]) {
            byCode[code] += n;
            failures += n;
        }
    }
    std::printf("writers=%d committed_per_s=%.1f failed=%d (%.2f%%)", writers, total / double(seconds), failures,
                100.0 * failures / std::max(1, total + failures));
    for (const auto& [code, n] : byCode)
        std::printf(" error%lld=%d", code, n);
    std::printf("\n");
}

void Rename(TSigurFixture& db, int persons) {
    db.Exec("DELETE FROM personal WHERE id >= 100000");
    db.Exec("INSERT INTO personal (id, name, STATUS, CODEKEY) SELECT 100000 + seq, 'p', 'AVAILABLE', x'18000001' "
            "FROM seq_1_to_" + QString::number(persons));
    const auto start = Clock::now();
    db.Exec("UPDATE personal SET name=concat(name, 'x') WHERE id >= 100000");
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("rename persons=%d seconds=%.3f us_per_person=%.1f\n", persons, s, s * 1e6 / persons);
}

// Every trigger of ours replaced by one that does the same after a statement
// of its own, as an earlier version's would look: the next BDConfig renews
// them all.
void AgeTriggers(TSigurFixture& db) {
    const SqlResult r = db.Exec(
        "SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_STATEMENT\n"
        "FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()");
    for (const auto& row : r.rows) {
        const QString name = SqlToText(row[0]);
        db.Exec("DROP TRIGGER " + name);
        db.Exec("CREATE TRIGGER " + name + ' ' + SqlToText(row[1]) + ' ' + SqlToText(row[2]) + " ON " +
                SqlToText(row[3]) + " FOR EACH ROW\nBEGIN\nSET @aged = 1;\n" + SqlToText(row[4]) + ";\nEND");
    }
}

// The longest time, in microseconds, kept by several threads at once.
void Longer(std::atomic<long long>& longest, long long us) {
    for (long long was = longest; us > was && !longest.compare_exchange_weak(was, us);) {
    }
}

int Renewals(TSigurFixture& db, TZvFaceIntegrationDriver& obj, int count, int pauseMs, int idleMs) {
    db.Exec(kAddPerson, {qint64{9999}});
    constexpr int kWriters = 8;
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < 2; ++k)
            db.Exec(kAddPerson, {qint64{1000 + w * 10 + k}});
    }
    std::atomic<bool> stop{false}, hold{false}, renewing{false};
    std::atomic<int> idle{0}, committed{0};
    std::atomic<long long> longestUs{0};
    // Each ACS statement's time in microseconds, while a renewal ran and while none did.
    std::vector<std::vector<long long>> renewingUs(kWriters), idleUs(kWriters);
    std::mutex failuresLock;
    std::map<long long, int> failures;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const auto s = db.Open();
            const qint64 id = 1000 + w * 10, other = id + 1;
            // One ACS statement (empty: the commit), timed: a renewal that ran
            // at its start or end may have held it.
            const auto timed = [&](const QString& statement, const std::vector<SqlValue>& values = {}) {
                const bool during = renewing;
                const auto start = Clock::now();
                if (statement.isEmpty())
                    s->commit();
                else
                    s->exec(statement, values);
                const long long us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
                (during || renewing ? renewingUs : idleUs)[static_cast<std::size_t>(w)].push_back(us);
            };
            for (int i = 0; !stop; ++i) {
                if (hold) {
                    ++idle;
                    while (hold && !stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    --idle;
                }
                const auto start = Clock::now();
                try {
                    s->begin();
                    timed("SELECT name FROM personal WHERE id=:id", {id});
                    timed("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, 'x')", {id});
                    if (pauseMs > 0)
                        s->exec(QString("SELECT SLEEP(%1)").arg(pauseMs / 1000.0));
                    timed("UPDATE personal SET name=:n WHERE id=:id", {"n" + QString::number(i), id});
                    timed("DELETE FROM personal WHERE id=:id", {other});
                    timed(kAddPerson, {other});
                    timed({});  // the commit
                    ++committed;
                } catch (const SqlError& e) {
                    {
                        std::lock_guard g(failuresLock);
                        if (failures[e.nativeCode()]++ == 0)
                            std::fprintf(stderr, "ACS failure %lld: %s\n", e.nativeCode(), qPrintable(e.text()));
                    }
                    try {
                        s->rollback();
                    } catch (const SqlError&) {
                    }
                }
                Longer(longestUs, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
                if (idleMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
            }
        });
    }
    int completed = 0;
    for (int n = 1; n <= count; ++n) {
        hold = true;
        while (idle < kWriters)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        AgeTriggers(db);
        hold = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        renewing = true;
        const bool ok = obj.BDConfig();
        renewing = false;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        completed += ok ? 1 : 0;
        std::printf("renewal %d: %s in %.2f s\n", n, ok ? "completed" : "gave way", s);
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    int failed = 0;
    std::string byCode;
    for (const auto& [code, n] : failures) {
        failed += n;
        byCode += " error" + std::to_string(code) + "=" + std::to_string(n);
    }
    // The longest statement and the 99th percentile, in milliseconds.
    const auto spread = [](const std::vector<std::vector<long long>>& perWriter) {
        std::vector<long long> all;
        for (const auto& w : perWriter)
            all.insert(all.end(), w.begin(), w.end());
        if (all.empty())
            return std::string("none");
        std::sort(all.begin(), all.end());
        char text[64];
        std::snprintf(text, sizeof text, "max %.1f p99 %.1f", all.back() / 1000.0,
                      all[all.size() * 99 / 100] / 1000.0);
        return std::string(text);
    };
    std::printf("renewals completed=%d of %d; ACS committed=%d failed=%d%s longest_transaction_ms=%.1f\n"
                "ACS statement ms during renewals: %s; otherwise: %s\n",
                completed, count, committed.load(), failed, byCode.c_str(), longestUs.load() / 1000.0,
                spread(renewingUs).c_str(), spread(idleUs).c_str());
    return failed == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "renewals") {
        const int count = argc > 2 ? std::atoi(argv[2]) : 8;
        const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 30;
        const int idleMs = argc > 5 ? std::atoi(argv[5]) : pauseMs;
        const TestEngine engine = argc > 4 && QByteArray(argv[4]) == "lc" ? TestEngine::MySqlLc : TestEngine::MySql;
        QString why;
        auto db = TSigurFixture::Create(true, &why, engine);
        if (!db) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        const int port = TestServerOf(engine).port;
        TZvFaceIntegrationDriver obj(db->DriverType(), [port](const SqlConnectParams& p) {
            SqlConnectParams onPort = p;
            for (QString& e : onPort.extra) {
                if (e.startsWith("Port="))
                    e = QString("Port=%1").arg(port);
            }
            return SqlOpen(onPort);
        });
        QString msg;
        bool need = false;
        if (!obj.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need) ||
            !obj.BDConfig())
            return 2;
        obj.AddDriver("10.0.0.1");
        std::printf("renewals=%d pause_ms=%d idle_ms=%d server=%s\n", count, pauseMs, idleMs,
                    engine == TestEngine::MySqlLc ? "49002" : "3305");
        return Renewals(*db, obj, count, pauseMs, idleMs);
    }
    const bool installed = argc > 1 && QByteArray(argv[1]) == "installed";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool shared = argc > 3 && QByteArray(argv[3]) == "shared";
    QString why;
    auto db = TSigurFixture::Create(true, &why);
    if (!db) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    TZvFaceIntegrationDriver obj(db->DriverType());
    if (installed) {
        QString msg;
        bool need = false;
        if (!obj.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need) ||
            !obj.BDConfig())
            return 2;
        for (int t = 1; t <= 10; ++t)
            obj.AddDriver(QString("10.0.0.%1").arg(t));
    }
    std::printf("triggers=%s load=%s\n", installed ? "installed" : "none", shared ? "shared" : "persons");
    Load(*db, 8, seconds, shared);
    for (const int n : {1000, 5000, 10000})
        Rename(*db, n);
    return 0;
}
