// What the queue triggers cost the ACS on Firebird (PERCo schema, test
// server, forced writes off): 8 ACS writers committing small transactions for
// a few seconds without the triggers and with them; then one ACS statement
// renaming N persons, with the triggers and 10 terminals. Prints transactions
// per second, the ACS's failures, and seconds per 1,000 persons. (Renewing
// the triggers over and over under this load stopped the Firebird 3.0.11
// server: that is not measured here.)
//   bench_firebird_triggers [seconds per load, default 5]
#include "PercoFixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kWriters = 8;
constexpr int kPersons = 10000;
constexpr int kTerminals = 10;

struct TLoad {
    double perSecond = 0;
    int failures = 0;
    QString firstFailure;
};

std::unique_ptr<SqlSession> Open(TPercoFixture& db) {
    return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db.DriverType(), db.Server(), db.Database(), db.UserName(),
                                                           db.Password()));
}

// Each writer: a transaction renaming one person and changing a card of
// another, as the ACS's client saves a person card.
TLoad Write(TPercoFixture& db, int seconds) {
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0}, failures{0};
    QString first;
    std::mutex firstLock;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            auto s = Open(db);
            std::mt19937 gen(static_cast<unsigned>(w));
            std::uniform_int_distribution<int> person(1, kPersons);
            for (int n = 0; !stop; ++n) {
                try {
                    s->begin();
                    s->exec("UPDATE STAFF SET SHORT_FIO = :n WHERE ID_STAFF = :id",
                            {QString("W%1-%2").arg(w).arg(n), qint64{person(gen)}});
                    s->exec("UPDATE STAFF_CARDS SET IDENTIFIER = :c WHERE STAFF_ID = :id",
                            {QString::number(n), qint64{person(gen)}});
                    s->commit();
                    ++commits;
                } catch (const SqlError& e) {
                    ++failures;
                    try {
                        s->rollback();
                    } catch (const SqlError&) {
                    }
                    std::lock_guard g(firstLock);
                    if (first.isEmpty())
                        first = e.text();
                }
            }
        });
    }
    QElapsedTimer t;
    t.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& w : writers)
        w.join();
    return {commits * 1000.0 / static_cast<double>(t.elapsed()), failures.load(), first};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QString why;
    auto db = TPercoFixture::Create(TPercoSchema::PortraitTable, false, &why);
    if (!db) {
        std::fprintf(stderr, "no Firebird server: %s\n", qPrintable(why));
        return 1;
    }
    db->Exec(QString("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= %1) DO BEGIN\n"
                     "INSERT INTO STAFF (ID_STAFF, SHORT_FIO, ACCESS_PROHIBIT, DELETED) VALUES (:i, 'P' || :i, 0, 0);\n"
                     "INSERT INTO STAFF_CARDS (STAFF_ID, NPP_NUMBER, IDENTIFIER) VALUES (:i, 1, :i);\n"
                     "i = i + 1; END END")
                 .arg(kPersons));

    const auto rename = [&](int n) {
        db->Exec("DELETE FROM \"_KeysState\"");
        QElapsedTimer t;
        t.start();
        db->Exec(QString("UPDATE STAFF SET SHORT_FIO = 'R' || ID_STAFF || '-%1' WHERE ID_STAFF <= %1").arg(n));
        return static_cast<double>(t.elapsed()) / 1000.0;
    };
    db->Exec("CREATE TABLE \"_KeysState\" (\"AcsKey\" INT_64)");
    const double bareRename = rename(kPersons);
    db->Exec("DROP TABLE \"_KeysState\"");
    std::fprintf(stderr, "persons in place; without triggers...\n");
    const TLoad bare = Write(*db, seconds);
    TZvFaceIntegrationDriver acs(db->DriverType());
    QString msg;
    bool need = false;
    if (!acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need) || !acs.BDConfig())
        return 1;
    for (int i = 0; i < kTerminals; ++i)
        acs.AddDriver(QString("10.0.0.%1").arg(i + 1));
    std::fprintf(stderr, "with triggers...\n");
    const TLoad triggers = Write(*db, seconds);

    std::printf("%d writers, %d s each        tx/s     ratio  ACS failures\n", kWriters, seconds);
    const auto row = [&](const char* what, const TLoad& l) {
        std::printf("%-28s %8.1f  %6.2f  %12d  %s\n", what, l.perSecond, l.perSecond / bare.perSecond, l.failures,
                    qPrintable(l.firstFailure.left(80)));
    };
    row("no triggers", bare);
    row("triggers", triggers);

    std::printf("\none statement renaming N persons, %d terminals (without triggers: %d in %.2f s)\n"
                "       N   seconds  ms per 1,000\n",
                kTerminals, kPersons, bareRename);
    for (int n : {1000, 5000, 10000}) {
        const double s = rename(n);
        std::printf("%8d  %8.2f  %12.1f\n", n, s, s * 1000.0 * 1000.0 / n);
    }
    return 0;
}
