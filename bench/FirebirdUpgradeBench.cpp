// What the one-time upgrade of an earlier version's queue (no order column, no
// numbering, no index) costs the ACS on Firebird (PERCo schema, test server):
// the queue holds N rows of 10 terminals; while BDConfig upgrades it, an ACS
// session renames a person every 20 ms, each in a transaction of its own
// (the triggers queue the change for every terminal). Prints the longest of
// those writes and how long the upgrade took, with nothing else held (the
// upgrade completes) and, on a fresh queue, with another ACS transaction that
// wrote the queue held open across the upgrade (the steps that need the queue
// give way, as the held-transaction tests run them).
//   bench_firebird_upgrade [rows ...]   (default 200000 600000)
#include "HeldAcsTransaction.h"
#include "PercoFixture.h"
#include "ZvFaceIntegrationDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kTerminals = 10;

std::unique_ptr<SqlSession> Open(TPercoFixture& db) {
    return SqlOpen(TZvFaceIntegrationDriver::ConnectParams(db.DriverType(), db.Server(), db.Database(), db.UserName(),
                                                           db.Password()));
}

void Rename(SqlSession& s, int n, qint64 who) {
    s.exec("UPDATE STAFF SET SHORT_FIO = :n WHERE ID_STAFF = :id", {"W" + QString::number(n), who});
}

// One upgrade of a fresh earlier-version queue of `rows` rows, with another
// ACS transaction that wrote the queue held open across it or with nothing held.
bool Measure(int rows, bool held) {
    QString why;
    auto db = TPercoFixture::Create(TPercoSchema::PortraitTable, true, &why);
    if (!db) {
        std::fprintf(stderr, "no Firebird server: %s\n", qPrintable(why));
        return false;
    }
    TZvFaceIntegrationDriver acs(db->DriverType());
    QString failure;
    acs.SetOnError([&](const QString& op, const QString&, const QString& text) { failure = op + ": " + text; });
    const auto configure = [&] {
        bool need = false;
        QString msg;
        return acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need) &&
               acs.BDConfig();
    };
    if (!configure()) {
        std::fprintf(stderr, "installation failed: %s\n", qPrintable(failure));
        return false;
    }
    QStringList terminals;
    for (int i = 1; i <= kTerminals; ++i) {
        terminals << QString("10.0.0.%1").arg(i);
        acs.AddDriver(terminals.back());
    }
    // The earlier version's queue: no order column and nothing that numbers it.
    for (const char* s : {"DROP INDEX \"_KeysState_Seq\"", "DROP TRIGGER \"_KeysState_SeqSet\"",
                          "ALTER TABLE \"_KeysState\" DROP \"Seq\"", "DROP SEQUENCE \"_KeysState_SeqGen\""})
        db->Exec(s);
    db->FillQueue(terminals, {TPercoFixture::kIvanov, TPercoFixture::kPetrova}, rows / kTerminals);

    auto holder = Open(*db);
    auto other = Open(*db);
    QElapsedTimer t;
    t.start();
    // Without a held write the held transaction has touched nothing.
    const THeldStepRun r = RunWhileAnAcsTransactionIsHeld(
        *holder,
        [held](SqlSession& s) {
            if (held)
                Rename(s, 0, TPercoFixture::kIvanov);
        },
        *other, [](SqlSession& s, int n) { Rename(s, n, TPercoFixture::kPetrova); }, configure);
    std::printf("%8d  %-13s  %-9s  %6.2f s  %6d  %8.1f ms  %s\n", rows, held ? "held" : "nothing held",
                r.firstResult ? "completed" : "gave way", t.elapsed() / 1000.0, r.writes, r.longestWriteMs,
                r.failure.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> rows;
    for (int i = 1; i < argc; ++i)
        rows.push_back(std::max(kTerminals, std::atoi(argv[i])));
    if (rows.empty())
        rows = {200000, 600000};
    std::printf("    rows  ACS            upgrade    took     ACS writes  longest\n");
    for (int n : rows)
        for (const bool held : {false, true})
            if (!Measure(n, held))
                return 1;
    return 0;
}
