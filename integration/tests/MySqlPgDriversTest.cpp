// What the Sigur, PERCo-Web and Bastion-2 drivers share, against their real
// servers (MariaDB on 3305 and 49001, PostgreSQL): installing and removing the
// service objects, the terminal list, refilling a terminal's queue and walking
// it with ProcessGetRec and ProcessDelRec.
#include "AcsTriggerCases.h"
#include "Bast2Fixture.h"
#include "PercoWFixture.h"
#include "SigurFixture.h"

#include <functional>

using namespace zv;
using namespace zv::testing;

namespace {

// There are two terminals, so each test can check that work on kT1 leaves kT2's queue as it was.
const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";

struct KindCase {
    const char* name;
    // The create function returns a fixture seeded when seed is true. It returns null, with the
    // reason in why, when the server is not reachable.
    std::function<std::unique_ptr<TAcsDbFixture>(bool seed, QString* why)> create;
    QStringList triggers;          // as the catalogue names them
    int count;                     // CheckBd's count on the seed
    std::vector<qint64> synced;    // the keys SyncDriver queues on the seed, sorted
    QString removal;               // plain SQL after which the triggers renew removedKey (State 0, then 1)
    qint64 removedKey;             // a qualifying key of the seed, handed out with State 1
};

// With this, gtest prints a case by its name instead of as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

// This wraps each fixture's static Create in one std::function type, so kKinds can hold all three
// kinds.
template <class TFixture>
std::function<std::unique_ptr<TAcsDbFixture>(bool, QString*)> Creator() {
    return [](bool seed, QString* why) -> std::unique_ptr<TAcsDbFixture> { return TFixture::Create(seed, why); };
}

// In every kind, count equals the number of synced rows: 3, 4 with Petrova twice, and 3.
const KindCase kKinds[] = {
    {"Sigur", Creator<TSigurFixture>(), {"DelDrv", "DelPers", "DelPhoto", "InsPers", "InsPhoto", "UpdPers", "UpdPhoto"}, 3,
     {TSigurFixture::kIvanov, TSigurFixture::kPetrova, TSigurFixture::kBelova},
     "UPDATE personal SET STATUS='FIRED' WHERE id=1", TSigurFixture::kIvanov},
    // Petrova has two cards and is queued once per card.
    {"PercoW", Creator<TPercoWFixture>(),
     {"DelCard", "DelDrv", "DelPers", "DelPhoto", "InsCard", "InsPers", "InsPhoto", "UpdCard", "UpdPers", "UpdPhoto"},
     4,
     {TPercoWFixture::kIvanov, TPercoWFixture::kPetrova, TPercoWFixture::kPetrova, TPercoWFixture::kBoris},
     "UPDATE user SET is_block=1 WHERE id=1", TPercoWFixture::kIvanov},
    // Keys are passes; PostgreSQL keeps unquoted trigger names in lower case.
    {"Bast2", Creator<TBast2Fixture>(), {"addcard", "deldrv", "updpass", "updphoto"}, 3, {101, 102, 108},
     "UPDATE staff.card SET blocked=1 WHERE cardid=11", 101},
};

class MySqlPgDrivers : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        QString why;
        db_ = GetParam().create(true, &why);
        // Without a server, the test is skipped or failed as the macro decides, and db_ stays
        // null.
        if (!db_)
            ZV_SKIP_OR_FAIL_NO_SERVER(why);
    }

    // This builds the state-1 rows that SyncDriver is expected to queue, one for each seed key
    // except `without`. The default -1 matches no key; PercoW without kIvanov gives three rows,
    // two of them Petrova's.
    std::vector<TQueueRow> Synced(const QString& drv, qint64 without = -1) const {
        std::vector<TQueueRow> v;
        for (qint64 k : GetParam().synced) {
            if (k != without)
                v.push_back({k, drv, 1});
        }
        return v;
    }

    std::unique_ptr<TAcsDbFixture> db_;
};

TEST_P(MySqlPgDrivers, InstallsOnceRenewsTriggersAndClearsEverything) {
    const KindCase& c = GetParam();
    TAcsHarness acs(db_->DriverType(), *db_);
    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    // The message carries CheckBd's count of active employees with a key, for example 3 on Sigur's
    // seed.
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(c.count));
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db_->Triggers(), c.triggers);
    EXPECT_TRUE(db_->TableExists("_Driver"));
    EXPECT_TRUE(db_->TableExists("_KeysState"));
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    // A second installation renews the triggers and keeps tables and rows.
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db_->Queue();
    ASSERT_EQ(Sorted(queued), Synced(kT1));
    ASSERT_TRUE(acs.obj.BDConfig());
    // The queue is compared unsorted, so a renewal keeps the rows and their order too.
    EXPECT_EQ(db_->Queue(), queued);
    EXPECT_EQ(db_->Triggers(), c.triggers);

    EXPECT_TRUE(acs.obj.BDClear());
    // A second clear on an already cleared database still succeeds.
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db_->Triggers().isEmpty());
    EXPECT_FALSE(db_->TableExists("_Driver"));
    EXPECT_FALSE(db_->TableExists("_KeysState"));
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    // The message, and so front(), is only evaluated when the list is not empty.
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

TEST_P(MySqlPgDrivers, SyncQueuesEveryQualifyingKeyOnceAndKeepsPendingRemovals) {
    const KindCase& c = GetParam();
    TAcsHarness acs(db_->DriverType(), *db_);
    ASSERT_TRUE(acs.Install({kT1, kT2}));

    // The triggers queue removedKey on both terminals, with State 0 and then State 1.
    db_->Exec(c.removal);
    ASSERT_EQ(db_->Queue(kT1), Renewals({c.removedKey}, {kT1}));

    // After a sync, the removed key's addition is gone because the key no longer qualifies, but
    // its pending removal stays. Running the sync twice shows that nothing is queued twice.
    std::vector<TQueueRow> expected = Synced(kT1, c.removedKey);
    expected.push_back({c.removedKey, kT1, 0});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db_->Queue(kT1)), Sorted(expected)) << "after SyncDriver " << i + 1;
    }
    EXPECT_EQ(db_->Queue(kT2), Renewals({c.removedKey}, {kT2})) << "the other terminal's queue is its own";
    // An empty terminal name is refused without raising an event.
    EXPECT_FALSE(acs.obj.SyncDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

TEST_P(MySqlPgDrivers, DeletingATerminalRemovesItsQueueOnly) {
    TAcsHarness acs(db_->DriverType(), *db_);
    ASSERT_TRUE(acs.Install({kT1, kT2}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT2));
    const auto second = db_->Queue(kT2);
    ASSERT_EQ(Sorted(second), Synced(kT2));

    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_TRUE(db_->Queue(kT1).empty());
    EXPECT_EQ(db_->Queue(kT2), second);
    QStringList drivers;
    ASSERT_TRUE(acs.obj.GetDrivers(drivers));
    // Only kT2 is left, listed as the terminal followed by "=" with nothing after it.
    EXPECT_EQ(drivers, QStringList{kT2 + "="});
    EXPECT_FALSE(acs.obj.DelDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

TEST_P(MySqlPgDrivers, TerminalListAddsRenamesAndToleratesDuplicates) {
    TAcsHarness acs(db_->DriverType(), *db_);
    ASSERT_TRUE(acs.Install());

    // The add, rename and duplicate cases are shared with the other kinds through this helper from
    // AcsTriggerCases.
    ExpectTerminalList(acs);
}

TEST_P(MySqlPgDrivers, HandsOutRemovalThenAdditionAndDeletesExactlyThatRow) {
    const qint64 key = GetParam().removedKey;
    TAcsHarness acs(db_->DriverType(), *db_);
    ASSERT_TRUE(acs.Install({kT1}));

    // The outputs are prefilled so the test can show that an empty queue sets state -1 and leaves
    // every other output as it was.
    TRec untouched;
    untouched.shortFio = untouched.identifier = "prev";
    untouched.portret = "prev";
    ASSERT_TRUE(acs.obj.ProcessGetRec(kT1, untouched.acsKey, untouched.state, untouched.shortFio,
                                      untouched.identifier, untouched.portret, true));
    EXPECT_EQ(untouched.state, -1);
    EXPECT_EQ(untouched.shortFio, "prev");
    EXPECT_EQ(untouched.portret, "prev");

    // This queues a removal, an addition and a removal of the same key, in that order, so the test
    // can check that rows are handed out and deleted one at a time from the front.
    for (int state : {0, 1, 0})
        db_->FillQueue(kT1, key, state);
    const TRec removal = acs.Get(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(key));
    EXPECT_EQ(removal.shortFio, "") << "nothing but key and state for a removal";
    EXPECT_EQ(db_->Queue().size(), 3u) << "the row stays until ProcessDelRec";
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));
    EXPECT_EQ(db_->Queue(), (std::vector<TQueueRow>{{key, kT1, 1}, {key, kT1, 0}}));
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));  // nothing outstanding: nothing removed
    EXPECT_EQ(db_->Queue().size(), 2u);

    // Take hands out the next row and deletes it: the addition arrives with an identifier and a
    // photo of at least 3000 characters, and only the last removal is left.
    const TRec addition = acs.Take(kT1);
    EXPECT_EQ(addition.state, 1);
    EXPECT_FALSE(addition.identifier.isEmpty());
    EXPECT_GE(addition.portret.size(), 3000);
    EXPECT_EQ(db_->Queue(), (std::vector<TQueueRow>{{key, kT1, 0}}));
    EXPECT_EQ(acs.Take(kT1).state, 0);
    EXPECT_EQ(acs.Get(kT1).state, -1);

    // A key the ACS does not have is skipped.
    db_->FillQueue(kT1, 424242);
    // State -2 reports the unknown key, and its row is deleted rather than left to block the
    // queue.
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db_->Queue().empty());
    // An empty terminal name is refused both for deleting and for handing out.
    EXPECT_FALSE(acs.obj.ProcessDelRec("", true));
    TRec none;
    EXPECT_FALSE(acs.obj.ProcessGetRec("", none.acsKey, none.state, none.shortFio, none.identifier, none.portret,
                                       true));
    EXPECT_TRUE(acs.events.empty());
}

// Each instance is named after its kind, for example
// Kinds/MySqlPgDrivers.TerminalListAddsRenamesAndToleratesDuplicates/Sigur.
INSTANTIATE_TEST_SUITE_P(Kinds, MySqlPgDrivers, ::testing::ValuesIn(kKinds),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
