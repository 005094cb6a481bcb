// Renewing an installation while the ACS keeps writing: BDConfig run again
// and again on an installed database while another session changes what the
// triggers watch. No change may slip through between the old triggers and
// the new ones: afterwards the drained terminal holds what a refill gives.
// One kind per engine: PERCo on Firebird, Sigur on MariaDB, Bastion-2 on
// PostgreSQL.
#include "AcsHarness.h"
#include "Bast2Fixture.h"
#include "DrainCompare.h"
#include "PercoHarness.h"
#include "SigurFixture.h"

#include <atomic>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
constexpr int kRenewals = 15;

// The ACS's own writes, one statement at a time, on the fixture's session.
template <class Fixture>
using TAcsWrite = std::function<void(Fixture&, std::mt19937&)>;

template <class Fixture>
void RenewWhileTheAcsWrites(Fixture& db, TAcsHarness& acs, const TAcsWrite<Fixture>& write) {
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));

    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::string refused;
    std::thread acsWriter([&] {
        std::mt19937 gen(29);
        while (!stop) {
            try {
                write(db, gen);
                ++writes;
            } catch (const SqlError& e) {
                refused = e.text().toStdString();
                return;
            }
        }
    });
    for (int i = 0; i < kRenewals; ++i)
        EXPECT_TRUE(acs.obj.BDConfig()) << "renewal " << i + 1;
    // Some writes after the last renewal as well.
    const int target = writes + 20;
    while (writes < target && refused.empty())
        std::this_thread::yield();
    stop = true;
    acsWriter.join();

    EXPECT_TRUE(refused.empty()) << "an ACS write failed: " << refused;
    EXPECT_GT(writes.load(), kRenewals);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
    bool need = true;
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_FALSE(need);
    EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
}

// Each write adds a new person: one the triggers missed would stay missing.
TEST(TriggerRenewal, FirebirdMissesNoChangeWhileTheTriggersAreRenewed) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    qint64 next = 5000;
    RenewWhileTheAcsWrites<TPercoFixture>(db, acs, [&](TPercoFixture& db, std::mt19937&) {
        ++next;
        db.AddPerson({.id = next,
                      .shortFio = "Новиков " + QString::number(next),
                      .cards = {{QString::number(next), 0}},
                      .portrait = TPercoFixture::Portrait(static_cast<int>(next % 50))});
    });
}

TEST(TriggerRenewal, MySqlMissesNoChangeWhileTheTriggersAreRenewed) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    qint64 next = 5000;
    RenewWhileTheAcsWrites<TSigurFixture>(db, acs, [&](TSigurFixture& db, std::mt19937&) {
        ++next;
        const quint32 key = static_cast<quint32>(next);
        db.AddPerson({.id = next,
                      .name = "Новиков " + QString::number(next),
                      .codeKey = QByteArray::fromHex(QByteArray::number(0x100000 + key, 16)),
                      .photo = TSigurFixture::Portrait(static_cast<int>(next % 50))});
    });
}

TEST(TriggerRenewal, PostgreSqlMissesNoChangeWhileTheTriggersAreRenewed) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    qint64 next = 5000;
    RenewWhileTheAcsWrites<TBast2Fixture>(db, acs, [&](TBast2Fixture& db, std::mt19937&) {
        ++next;
        db.Exec("INSERT INTO staff.person (personid, name, photo, is_deleted) VALUES (:id, :name, :photo, 0)",
                {next, "Новиков " + QString::number(next), TBast2Fixture::Portrait(static_cast<int>(next % 50))});
        db.Exec("INSERT INTO staff.pass (passid, personid, cardid, returndate) VALUES (:id, :id, :id, NULL)", {next});
        db.Exec("INSERT INTO staff.card (cardid, fullcardcode, cardstatus, blocked) VALUES (:id, :code, 1, NULL)",
                {next, QString::number(next, 16)});
    });
}

}  // namespace
