// The TSS driver against a real Firebird server: installation without any
// trigger, a queue filled only by SyncDriver, and what ProcessGetRec hands out
// of PERSONNEL.
#include "AcsHarness.h"
#include "TssFixture.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
using F = TTssFixture;

// Builds a harness for the TSS kind logged in to the fixture's database; `wig` is passed through
// unchanged and defaults to 1.
TAcsHarness Acs(TTssFixture& db, std::uint8_t wig = 1) {
    return TAcsHarness(TFdDriverType::FdTSS, LoginOf(db.Db()), wig);
}

TEST(TssInstall, CreatesTheTwoTablesOnlyAndRepairsAMissingTerminalTable) {
    ZV_FIXTURE_DB(db, TTssFixture, true);
    TAcsHarness acs = Acs(db);
    QString msg;
    bool need = false;
    // Before installation, Connect reports how many persons qualify and sets the
    // need-for-configuration flag.
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(F::kQualifying));
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_TRUE(db.Db().TableExists("ZV_DRIVER"));
    EXPECT_TRUE(db.Db().TableExists("ZV_KEYSSTATE"));
    EXPECT_EQ(db.Db().ColumnType("ZV_KEYSSTATE", "ACSKEY"), "VARCHAR");
    // Only the queue's own trigger may exist, so nothing in PERSONNEL can feed the queue by
    // itself.
    EXPECT_EQ(db.Db().Triggers(), QStringList{"ZV_KEYSSTATE_SEQSET"}) << "only the queue's own";
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue();
    ASSERT_EQ(queued.size(), std::size_t{F::kQualifying});
    ASSERT_TRUE(acs.obj.BDConfig());
    // BDConfig on an installed database must leave existing queue rows alone, so running it twice
    // is harmless.
    EXPECT_EQ(db.Queue(), queued) << "a second installation keeps the rows";

    // The terminal table lost while the queue stayed: asked for and put back.
    db.Db().Exec("DROP TABLE ZV_DRIVER");
    // With ZV_DRIVER gone, Connect asks for configuration again even though ZV_KEYSSTATE is still
    // there.
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_TRUE(db.Db().TableExists("ZV_DRIVER"));
    EXPECT_EQ(db.Queue(), queued);

    EXPECT_TRUE(acs.obj.BDClear());
    // A second BDClear, when the tables are already gone, must still succeed.
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_FALSE(db.Db().TableExists("ZV_DRIVER"));
    EXPECT_FALSE(db.Db().TableExists("ZV_KEYSSTATE"));
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

TEST(TssQueue, IsFilledOnlyBySyncDriverWithEveryQualifyingPerson) {
    ZV_FIXTURE_DB(db, TTssFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));

    // Changes in PERSONNEL reach no queue by themselves.
    db.AddPerson({7, "00ABCDEF", "Новикова", "Ольга", "", TestPortrait(107)});
    db.SetFoto(5, TestPortrait(105));
    EXPECT_TRUE(db.Queue().empty());

    // State 0 marks a pending removal, and SyncDriver must keep it rather than overwrite it with
    // an add.
    db.AddQueueRow(kT1, F::kSidorov, 0);  // a pending removal, kept by a refill
    const std::vector<TFbQueueRow> expected = Sorted({{F::kIvanov, kT1, 1},
                                                      {F::kPetr, kT1, 1},
                                                      {"00ABCDEF", kT1, 1},
                                                      {F::kOrlova, kT1, 1},
                                                      {F::kSidorov, kT1, 0}});
    // Two runs must give the same rows, so a refill never duplicates a person already queued for
    // the terminal.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.Queue()), expected) << "after SyncDriver " << i + 1;
    }
    // An empty address is refused without touching the queue and without raising an error event.
    EXPECT_FALSE(acs.obj.SyncDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

TEST(TssGetRec, HandsOutShortNameAndTheCardCutFromTheKeyCode) {
    struct Case {
        QString kluch, last, first, middle;
        QString shortFio, card;
    };
    // The short name is the last name plus the first name's initial. With no last name it is the
    // first name plus the middle initial; with neither, " Щ." keeps its leading space. The card is
    // (0x00F623AF >> 1) & 0xFFFFFF = 0x7B11D7 = 8065495.
    const Case cases[] = {
        {"00F623AF", "Иванов", "Иван", "Ильич", "Иванов И.", "8065495"},
        {"2ABCDEF", "", "Пётр", "Сергеевич", "Пётр С.", "5629687"},
        {"1", "Ёжиков", "", "Щ", "Ёжиков", "0"},
        {"XYZ", "", "", "Щукин", " Щ.", "0"},
    };
    ZV_FIXTURE_DB(db, TTssFixture, false);
    // Wiegand type 4 must give the same card numbers as the default type 1.
    TAcsHarness acs = Acs(db, 4);  // the Wiegand type plays no part
    ASSERT_TRUE(acs.Install({kT1}));
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kluch.toStdString());
        const QByteArray photo = TestPortrait(++id);
        db.AddPerson({id, c.kluch, c.last, c.first, c.middle, photo});
        db.AddQueueRow(kT1, c.kluch);
        // Each row is queued just before it is taken, so every case reads exactly one row of its
        // own.
        EXPECT_TRUE(HandedOut(acs.Take(kT1), c.kluch, c.shortFio, c.card, photo));
    }
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(TssGetRec, SkipsPersonsWithoutKeyPhotoOrRowAndHandsOutRemovalsAsQueued) {
    ZV_FIXTURE_DB(db, TTssFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    // An empty queue gives state -1.
    EXPECT_EQ(acs.Get(kT1).state, -1);

    db.AddQueueRow(kT1, F::kNoKey);
    const TRec noKey = acs.Get(kT1);
    // A row that cannot be handed out gives state -2 and is deleted, but the person's short name
    // still comes back.
    EXPECT_EQ(noKey.state, -2);
    EXPECT_EQ(noKey.identifier, "");
    EXPECT_EQ(noKey.shortFio, "Безключев Ю.");
    EXPECT_TRUE(db.Queue().empty()) << "the skipped row is removed";

    for (const QString& key : {F::kOrlova, QString("0BADBAD")}) {  // no photo; no such person
        db.AddQueueRow(kT1, key);
        EXPECT_EQ(acs.Get(kT1).state, -2) << key.toStdString();
        EXPECT_TRUE(db.Queue().empty());
    }

    // The photo size sets the result: 2999 is skipped as -2, while 3000 is handed out with state
    // 1.
    for (int size : {2999, 3000}) {
        db.SetFoto(5, TestPortrait(size, size));
        db.AddQueueRow(kT1, F::kOrlova);
        EXPECT_EQ(acs.Take(kT1).state, size < 3000 ? -2 : 1) << size;
        EXPECT_TRUE(db.Queue().empty());
    }

    // A person deleted after being queued is not handed out, as a refill leaves
    // it out; nor one whose deletion mark is NULL.
    db.AddQueueRow(kT1, F::kSidorov);
    EXPECT_EQ(acs.Get(kT1).state, -2);
    // A NULL deletion mark counts as deleted, just like a set one.
    db.Db().Exec("UPDATE PERSONNEL SET FLAGDEL=NULL WHERE KLUCH='00F623AF'");
    db.AddQueueRow(kT1, F::kIvanov);
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.Queue().empty());

    db.AddQueueRow(kT1, F::kIvanov, 0);
    const TRec removal = acs.Get(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, F::kIvanov);
    // A removal is handed out with its key but stays queued until ProcessDelRec confirms it was
    // applied.
    EXPECT_EQ(db.Queue().size(), 1u) << "a removal stays until it was applied";
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(TssTerminals, DeletingATerminalLeavesItsQueueRows) {
    ZV_FIXTURE_DB(db, TTssFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));
    // Adding an address that is already listed counts as success, not a duplicate failure.
    EXPECT_TRUE(acs.obj.AddDriver(kT1)) << "an address listed already is no failure";
    // A name containing a quote is stored and read back exactly as given.
    EXPECT_TRUE(acs.obj.UpdDriver({kT2, "Проходная О'Нил"}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));

    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_EQ(acs.Drivers(), QStringList{kT2 + "=Проходная О'Нил"});
    // DelDriver removes only the terminal's entry, and its queue rows stay behind.
    EXPECT_EQ(db.Queue(kT1).size(), std::size_t{F::kQualifying}) << "no trigger removes them";
    EXPECT_FALSE(acs.obj.DelDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
