// A terminal's refill ("Синхронизировать", SyncDriver) on the test servers:
// Firebird (PERCo), MariaDB on 3305 and on 49002 (Sigur) and PostgreSQL
// (Bastion-2), for 5,000 and 20,000 persons, quiet and under eight ACS writers
// whose transactions rename persons the refill reads and stay open 0.5-2 s
// before they commit. The terminal's queue holds a former refill each time.
//
//   bench_refill [rounds] [engine ...]      engines: fb mariadb mariadb-lc pg (all)
//
// Per engine and size: the refill's time (median and slowest of the rounds),
// how many rounds completed, the first failure's text; under load also the
// writers' commits and failures and their longest statement (what they waited
// for: the deliberate hold not counted).
#include "Bast2Fixture.h"
#include "PercoFixture.h"
#include "SigurFixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kWriters = 8;
const QString kTerminal = QStringLiteral("10.0.0.1");

// A kind's throw-away database, whatever its fixture.
struct TDb {
    // Keeps the fixture, and so its database, alive for as long as any copy of this record exists;
    // `open` below depends on it.
    std::shared_ptr<void> owner;
    TFdDriverType kind{};
    QString server, database, user, password;
    std::function<std::unique_ptr<SqlSession>()> open;
};

// Returns nothing when the fixture could not be created. Otherwise it copies the connection
// details and captures a raw fixture pointer in `open`, which is valid only while `owner` holds
// the fixture.
template <class F>
std::optional<TDb> Of(std::shared_ptr<F> f) {
    if (!f)
        return std::nullopt;
    F* db = f.get();
    return TDb{f, db->DriverType(), db->Server(), db->Database(), db->UserName(), db->Password(),
               [db] { return db->Open(); }};
}

// One engine's kind: its database with `persons` who qualify, and the ACS's rename.
struct TEngine {
    const char* name;
    std::function<std::optional<TDb>(int persons, QString* why)> make;
    QString rename;  // :name, :id
    int port = 0;    // > 0: the kind's connection goes to this port instead of its own
};

// Fills the MariaDB fixture from the server's sequence table: every person gets the same card code
// and a one-character photo, so each of them qualifies for the refill.
std::optional<TDb> Sigur(TestEngine engine, int persons, QString* why) {
    std::shared_ptr<TSigurFixture> db = TSigurFixture::Create(false, why, engine);
    if (!db)
        return std::nullopt;
    // For 5,000 persons this is "FROM seq_1_to_5000", appended to both INSERTs so that ids 1..N
    // match between personal and photo.
    const QString seq = "FROM seq_1_to_" + QString::number(persons);
    db->Exec("INSERT INTO personal (id, name, STATUS, CODEKEY) SELECT seq, CONCAT('Фамилия ', seq), 'AVAILABLE', "
             "x'18000001' " + seq);
    db->Exec("INSERT INTO photo (ID, HIRES_RASTER) SELECT seq, 'x' " + seq);
    db->Exec("ANALYZE TABLE personal, photo");
    return Of(db);
}

std::optional<TDb> Bast2(int persons, QString* why) {
    std::shared_ptr<TBast2Fixture> db = TBast2Fixture::Create(false, why);
    if (!db)
        return std::nullopt;
    const std::vector<SqlValue> n{qint64{persons}};
    // Each person gets a 4,000-byte portrait: 'ab' repeated 4,000 times is 8,000 hex digits. Card
    // g gets identifier to_hex(g + 1000000), for example f4241 for g = 1, and pass g links person
    // g to card g.
    db->Exec("INSERT INTO staff.person SELECT g, 'Фамилия' || g, 'Имя', 'Отчество', "
             "decode(repeat('ab', 4000), 'hex'), 0 FROM generate_series(1, :n) g", n);
    db->Exec("INSERT INTO staff.card SELECT g, to_hex(g + 1000000), 1, NULL FROM generate_series(1, :n) g", n);
    db->Exec("INSERT INTO staff.pass SELECT g, g, g, NULL FROM generate_series(1, :n) g", n);
    db->Exec("ANALYZE");
    return Of(db);
}

std::optional<TDb> Perco(int persons, QString* why) {
    std::shared_ptr<TPercoFixture> db = TPercoFixture::Create(TPercoSchema::PortraitTable, false, why);
    if (!db)
        return std::nullopt;
    // A single server-side loop inserts every person with one card, instead of two statements per
    // person from the client.
    db->Exec(QString("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= %1) DO BEGIN\n"
                     "INSERT INTO STAFF (ID_STAFF, SHORT_FIO, ACCESS_PROHIBIT, DELETED) VALUES (:i, 'P' || :i, 0, 0);\n"
                     "INSERT INTO STAFF_CARDS (STAFF_ID, NPP_NUMBER, IDENTIFIER) VALUES (:i, 1, :i);\n"
                     "i = i + 1; END END")
                 .arg(persons));
    return Of(db);
}

// Each rename binds the new name first and the id second, matching the order Write passes them in.
std::vector<TEngine> Engines() {
    return {
        {"fb", Perco, "UPDATE STAFF SET SHORT_FIO=:name WHERE ID_STAFF=:id"},
        {"mariadb", [](int n, QString* why) { return Sigur(TestEngine::MySql, n, why); },
         "UPDATE personal SET name=:name WHERE id=:id"},
        {"mariadb-lc", [](int n, QString* why) { return Sigur(TestEngine::MySqlLc, n, why); },
         "UPDATE personal SET name=:name WHERE id=:id", TestServerOf(TestEngine::MySqlLc).port},
        {"pg", Bast2, "UPDATE staff.person SET name=:name WHERE personid=:id"},
    };
}

// Shared by all writer threads. The counters are atomics, and only the first failure's text needs
// `lock`.
struct TWriters {
    std::atomic<int> commits{0};
    std::atomic<int> failures{0};
    std::atomic<long long> longestMs{0};
    std::mutex lock;
    QString firstFailure;
};

// Eight ACS writers, each renaming persons of its own in transactions held
// open 0.5-2 s, until `stop`.
void Write(const TDb& db, const QString& rename, int persons, std::atomic<bool>& stop, TWriters& out) {
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w + 1));
            std::uniform_int_distribution<int> hold(500, 2000);
            // Every writer has a session of its own, so its transaction and its row locks are
            // independent of the others.
            const auto s = db.open();
            // Times one step and raises longestMs to the step's time if that is larger. When
            // compare_exchange_weak fails it reloads `seen`, and the loop ends once the current
            // maximum is no smaller.
            const auto timed = [&](const std::function<void()>& step) {
                QElapsedTimer t;
                t.start();
                step();
                long long seen = out.longestMs.load();
                while (t.elapsed() > seen && !out.longestMs.compare_exchange_weak(seen, t.elapsed())) {
                }
            };
            for (int i = 0; !stop; ++i) {
                // Writer w renames ids congruent to w + 1 modulo 8. For example, w = 3 and i = 52
                // give 1 + (3 + 8·2) = 20, then 28. With 5,000 persons the ids stay at or below
                // 408, so no two writers touch the same person.
                const qint64 id = 1 + (w + kWriters * (i % 50)) % persons;
                try {
                    s->begin();
                    timed([&] { s->exec(rename, {QStringLiteral("Писатель %1-%2").arg(w).arg(i), id}); });
                    timed([&] { s->exec(rename, {QStringLiteral("Писатель %1-%2").arg(w).arg(i), id + kWriters}); });
                    // The hold falls between the renames and the commit, so the row locks stay
                    // held for it. It is not timed, so longestMs counts only waiting.
                    std::this_thread::sleep_for(std::chrono::milliseconds(hold(random)));
                    timed([&] { s->commit(); });
                    ++out.commits;
                } catch (const SqlError& e) {
                    ++out.failures;
                    std::lock_guard g(out.lock);
                    if (out.firstFailure.isEmpty())
                        out.firstFailure = e.text();
                    try {
                        s->rollback();
                    } catch (const SqlError&) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // Returns only after every writer has seen `stop` and finished its current transaction, which
    // can take up to the 2 s hold.
    for (auto& t : threads)
        t.join();
}

struct TRefills {
    std::vector<double> seconds;  // of the rounds that completed
    int failed = 0;
    QString firstFailure;
};

// `rounds` refills, `pauseMs` apart (under load: each meets other open transactions).
TRefills Refill(TZvFaceIntegrationDriver& obj, int rounds, int pauseMs = 0) {
    TRefills r;
    QString last;
    obj.SetOnError([&](const QString&, const QString&, const QString& text) { last = text; });
    for (int i = 0; i < rounds; ++i) {
        // The pause falls only between rounds, so the first refill starts at once.
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        last.clear();
        QElapsedTimer t;
        t.start();
        if (obj.SyncDriver(kTerminal)) {
            // Elapsed milliseconds become seconds. Only rounds that succeed are recorded; failures
            // are counted separately.
            r.seconds.push_back(static_cast<double>(t.elapsed()) / 1000.0);
        } else {
            ++r.failed;
            if (r.firstFailure.isEmpty())
                r.firstFailure = QStringLiteral("after %1 s: %2").arg(static_cast<double>(t.elapsed()) / 1000.0).arg(last);
        }
    }
    return r;
}

// The median is the upper middle of the sorted times, for example s[2] of four rounds. Both
// columns print "-" when no round completed.
void Print(const char* engine, int persons, const char* load, const TRefills& r, const TWriters* w) {
    std::vector<double> s = r.seconds;
    std::sort(s.begin(), s.end());
    // The round count includes failed rounds, so "2/3" means one refill failed.
    const int rounds = static_cast<int>(s.size()) + r.failed;
    char median[16] = "-", slowest[16] = "-";
    if (!s.empty()) {
        std::snprintf(median, sizeof median, "%.2f", s[s.size() / 2]);
        std::snprintf(slowest, sizeof slowest, "%.2f", s.back());
    }
    std::printf("%-11s %6d  %-6s %8s %8s   %d/%d", engine, persons, load, median, slowest, static_cast<int>(s.size()),
                rounds);
    if (w)
        std::printf("   writers: %d commits, %d failed, longest statement %lld ms", w->commits.load(), w->failures.load(),
                    w->longestMs.load());
    std::printf("\n");
    if (!r.firstFailure.isEmpty())
        std::printf("    refill failed %s\n", qPrintable(r.firstFailure.left(240)));
    if (w && !w->firstFailure.isEmpty())
        std::printf("    writer failed: %s\n", qPrintable(w->firstFailure.left(240)));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Defaults to 3 rounds. A non-numeric or non-positive argument becomes 1, since atoi gives 0
    // for text.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Any further arguments name the engines to run. With none, every engine runs.
    QStringList wanted;
    for (int i = 2; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);

    std::printf("engine     persons  load     median  slowest  done   (seconds per refill)\n");
    for (const TEngine& e : Engines()) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(e.name)))
            continue;
        for (const int persons : {5000, 20000}) {
            QString why;
            const std::optional<TDb> db = e.make(persons, &why);
            if (!db) {
                std::printf("%-11s no server: %s\n", e.name, qPrintable(why));
                // If the fixture cannot be created, the larger size is skipped too, since it would
                // need the same server.
                break;
            }
            const int port = e.port;
            // For an engine with a port, rewrites the "Port=" connection item so the kind's
            // connection reaches that server instead of its default one.
            TZvFaceIntegrationDriver obj(db->kind, [port](SqlConnectParams p) {
                for (QString& item : p.extra)
                    if (port > 0 && item.startsWith(QLatin1String("Port=")))
                        item = QStringLiteral("Port=%1").arg(port);
                return SqlOpen(p);
            });
            QString msg;
            bool need = false;
            // The first refill runs before any timing, so every timed round finds the queue
            // holding a former refill.
            if (!obj.CheckBd(db->server, db->database, {}, db->user, db->password, msg, need) ||
                !obj.BDConfig() || !obj.AddDriver(kTerminal) || !obj.SyncDriver(kTerminal)) {
                std::printf("%-11s %6d  installation or first refill failed\n", e.name, persons);
                continue;
            }
            std::printf("%-11s %6d  %s\n", e.name, persons, qPrintable(msg));
            Print(e.name, persons, "quiet", Refill(obj, rounds), nullptr);

            std::atomic<bool> stop{false};
            TWriters writers;
            // Write starts eight threads of its own; this thread only waits for them to finish.
            std::thread load([&] { Write(*db, e.rename, persons, stop, writers); });
            // Every writer has a transaction open before the first refill.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The 700 ms pause lets writers that committed open new transactions, so each refill
            // meets held locks.
            const TRefills loaded = Refill(obj, rounds, 700);
            // Set only after all loaded rounds finish; the writers then stop after their current
            // transaction.
            stop = true;
            load.join();
            Print(e.name, persons, "8 ACS", loaded, &writers);
        }
    }
    return 0;
}
