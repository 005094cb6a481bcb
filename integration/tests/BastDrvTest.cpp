// The Bastion driver against a real Firebird server: the PERCo person and card
// tables without change triggers, a queue filled only by SyncDriver, the card
// number as stored and the portrait from STAFF.PORTRET.
#include "DrainCompare.h"
#include "PercoHarness.h"

#include <algorithm>
#include <set>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
using P = TPercoFixture;

TEST(BastInstall, CountsPersonSearchAndInstallsOnlyTheTerminalTrigger) {
    ZV_PERCO_DB(db, TPercoSchema::Bastion, true);
    db.FillPersonSearch(42);
    TPercoAcs acs(db);
    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом 42");
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Triggers(), (QStringList{"DelDrv", "_KeysState_SeqSet"}));
    EXPECT_EQ(db.ColumnType("_KeysState", "AcsKey"), "INT_64");
    EXPECT_EQ(db.CategoryRowCount(), 2) << "no event categories of its own";
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    // A database that ran the PERCo kind loses its triggers on installation.
    TAcsHarness perco(TFdDriverType::FdPerco, LoginOf(db));
    ASSERT_TRUE(perco.Connect());
    ASSERT_TRUE(perco.obj.BDConfig());
    ASSERT_EQ(db.Triggers().size(), 4);
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Triggers(), (QStringList{"DelDrv", "_KeysState_SeqSet"}));

    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db.Triggers().isEmpty());
    EXPECT_FALSE(db.TableExists("_Driver"));
    EXPECT_FALSE(db.TableExists("_KeysState"));
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
    EXPECT_TRUE(perco.events.empty());
}

TEST(BastQueue, IsFilledOnlyBySyncDriverAndEmptiedWithItsTerminal) {
    ZV_PERCO_DB(db, TPercoSchema::Bastion, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));

    // What the PERCo kind's triggers would queue reaches no queue here.
    db.AddCard(P::kIvanov, "9001", 1);
    db.DeleteCard(P::kIvanov, "9001");
    db.SetAccessProhibit(P::kKozlova, false);
    db.SetAccessProhibit(P::kIvanov, true);
    db.SetAccessProhibit(P::kIvanov, false);
    db.SetPortrait(P::kIvanov, P::Portrait(21));
    EXPECT_TRUE(db.Queue().empty());

    // Every counting card once; the guest, the dismissed and the NPP 2 card not.
    std::vector<TQueueRow> expected = Rows(P::kIvanov, {kT1}, {1});
    for (const auto& r : Rows(P::kPetrova, {kT1}, {1}, 2))
        expected.push_back(r);
    expected.push_back({P::kKozlova, kT1, 1});
    expected.push_back({P::kZaitsev, kT1, 1});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.Queue(kT1)), Sorted(expected)) << "after SyncDriver " << i + 1;
    }
    ASSERT_TRUE(acs.obj.SyncDriver(kT2));

    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_TRUE(db.Queue(kT1).empty());
    EXPECT_EQ(db.Queue(kT2).size(), expected.size());
    EXPECT_EQ(acs.Drivers(), QStringList{kT2 + "="});
    EXPECT_TRUE(acs.events.empty());
}

// Without triggers a refill is the only way in: a person whose guest flag is
// NULL is no guest there either.
TEST(BastQueue, PersonWithoutGuestFlagIsRefilledAndHandedOut) {
    ZV_PERCO_DB(db, TPercoSchema::Bastion, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.SetTemporaryAcc(P::kIvanov, std::nullopt);
    db.SetTemporaryAcc(P::kSidorov, 1);
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue(kT1);
    EXPECT_EQ(std::count(queued.begin(), queued.end(), TQueueRow{P::kIvanov, kT1, 1}), 1);
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(), [](const TQueueRow& r) { return r.acsKey == P::kSidorov; }),
              0);
    std::set<qint64> handedOut;
    for (TRec r = acs.Take(kT1); r.ok && r.state != -1; r = acs.Take(kT1)) {
        if (r.state == 1)
            handedOut.insert(r.acsKey.toLongLong());
    }
    EXPECT_TRUE(handedOut.count(P::kIvanov));
    EXPECT_TRUE(acs.events.empty());
}

// A removal still pending when the terminal is refilled: the person is
// removed and created again, in that order, and ends up on the terminal,
// however the database reuses the space of the rows drained before.
TEST(BastQueue, ARefillAfterAPendingRemovalLeavesThePersonOnTheTerminal) {
    ZV_PERCO_DB(db, TPercoSchema::Bastion, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.FillQueue(kT1, {P::kIvanov}, 10);
    EXPECT_EQ(acs.Drain(kT1).size(), 10);
    db.Db().AddQueueRowBehindFreedSpace("\"_KeysState\"", true, kT1, P::kIvanov, 0);
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const QStringList handed = acs.Drain(kT1);
    const QString ivanov = QString::number(P::kIvanov) + ':';
    EXPECT_EQ(handed.filter(ivanov), QStringList({ivanov + '0', ivanov + '1'})) << handed.join(' ').toStdString();
    EXPECT_TRUE(acs.events.empty());
}

// A person who stops qualifying between the refill and the hand-out is not
// handed out: the drained terminal holds what a refill at that moment gives.
TEST(BastGetRec, APersonWhoStoppedQualifyingSinceTheRefillIsSkipped) {
    const char* const changes[] = {
        "UPDATE STAFF SET ACCESS_PROHIBIT=1 WHERE ID_STAFF=1001",
        "UPDATE STAFF SET ACCESS_PROHIBIT=NULL WHERE ID_STAFF=1001",
        "UPDATE STAFF SET DELETED=1 WHERE ID_STAFF=1001",
        "UPDATE STAFF SET DATE_DISMISS='2021-01-01' WHERE ID_STAFF=1001",
    };
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        ZV_PERCO_DB(db, TPercoSchema::Bastion, true);
        TPercoAcs acs(db);
        db.AddPerson({.id = 3001, .shortFio = "Лось Ю.", .cards = {{"3001", 0}}, .portrait = P::Portrait(3001)});
        ASSERT_TRUE(acs.Install({kT1}));
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        db.Exec(change);
        TRecordingTerminal terminal;
        EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
        EXPECT_EQ(terminal.size(), 1u) << "the other person stays";
        EXPECT_TRUE(acs.events.empty());
    }
}

TEST(BastGetRec, HandsOutTheCardAsStoredWhateverTheWiegandType) {
    struct Case {
        std::uint8_t wig;
        const char* card;
    };
    const Case cases[] = {{4, "255"}, {4, "-1"}, {4, "12AB"}, {1, "4294967296"}, {0, "0"}};
    ZV_PERCO_DB(db, TPercoSchema::Bastion, false);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    qint64 id = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + c.card);
        const TPercoPerson p{.id = ++id, .shortFio = "Щукина Ё.Ъ.", .cards = {{c.card, 0}},
                             .portrait = P::Portrait(static_cast<int>(id))};
        db.AddPerson(p);
        db.FillQueue(kT1, {id}, 1);
        acs.obj.SetWigType(c.wig);
        EXPECT_TRUE(HandedOut(acs.Take(kT1), QString::number(id), p.shortFio, c.card, p.portrait));
    }
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(BastGetRec, SkipsGuestsPersonsWithoutPortraitAndUnknownKeys) {
    ZV_PERCO_DB(db, TPercoSchema::Bastion, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    // The integration object hands the guest-group switch to no Bastion driver.
    acs.obj.SetGuestGr(true);

    const qint64 skipped[] = {P::kSidorov, P::kZaitsev, P::kPetrova, 424242};
    for (qint64 key : skipped) {
        db.FillQueue(kT1, {key}, 1);
        const TRec r = acs.Get(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, -2) << key;
        EXPECT_TRUE(db.Queue().empty()) << key;
    }

    for (int size : {2999, 3000}) {
        db.SetStaffPortrait(P::kIvanov, P::Portrait(size, size));
        db.FillQueue(kT1, {P::kIvanov}, 1);
        const TRec r = acs.Take(kT1);
        EXPECT_EQ(r.state, size < 3000 ? -2 : 1) << size;
        EXPECT_EQ(r.identifier, "255");
        EXPECT_TRUE(db.Queue().empty());
    }
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
