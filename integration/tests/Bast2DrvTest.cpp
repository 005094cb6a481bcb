// The Bastion-2 driver against the test PostgreSQL server: its trigger
// functions, what its triggers queue when the ACS changes cards and photos,
// and what ProcessGetRec hands out per pass.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "Bast2Fixture.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
const QStringList kFunctions = {"addcard", "deldrv", "updphoto"};
using B = TBast2Fixture;

TEST(Bast2Install, TriggerFunctionsOutliveTheTriggersAndAreReplaced) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    EXPECT_EQ(db.Functions(), kFunctions);
    ASSERT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db.Triggers().isEmpty());
    EXPECT_EQ(db.Functions(), kFunctions);

    ASSERT_TRUE(acs.obj.BDConfig());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    db.Exec("UPDATE staff.card SET blocked=1 WHERE cardid=11");
    EXPECT_EQ(db.Queue(), Rows(101, {kT1}, {0}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- triggers ----

using TriggerCase = TTriggerCase<TBast2Fixture>;
const auto kSql = SqlChange<TBast2Fixture>;
const auto kPhoto = [](qint64 person, const QByteArray& photo) {
    return [=](TBast2Fixture& db) {
        db.Exec("UPDATE staff.person SET photo=:p WHERE personid=:id",
                {photo.isEmpty() ? SqlValue{} : SqlValue{photo}, person});
    };
};

class Bast2Triggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(Bast2Triggers, QueueWhatChangedForEveryTerminal) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    ExpectTriggerQueues(db, GetParam(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Bast2Triggers,
    ::testing::Values(
        TriggerCase{"CardLeavesStatus1", kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=11"),
                    Rows(101, kBoth, {0})},
        TriggerCase{"CardBlocked", kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"), Rows(101, kBoth, {0})},
        TriggerCase{"CardBackInStatus1", kSql("UPDATE staff.card SET cardstatus=1 WHERE cardid=17"),
                    Rows(107, kBoth, {1})},
        TriggerCase{"CardUnblocked", kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=16"),
                    Rows(106, kBoth, {1})},
        TriggerCase{"CardOfPersonWithoutPhoto", kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=15"), {}},
        TriggerCase{"CardOfReturnedPass", kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=13"), {}},
        TriggerCase{"CardCodeChanged", kSql("UPDATE staff.card SET fullcardcode='FF' WHERE cardid=11"), {}},
        // A new card comes from a row of NULLs: usable, it brings back the pass
        // waiting for it.
        TriggerCase{"CardInserted", kSql("INSERT INTO staff.card VALUES (19, '1909', 1, NULL)"), {}},
        TriggerCase{"CardInsertedForItsPass",
                    [](auto& db) {
                        db.Exec("INSERT INTO staff.pass VALUES (110, 1, 19, NULL)");
                        db.Exec("INSERT INTO staff.card VALUES (19, '1909', 1, NULL)");
                    },
                    Rows(110, kBoth, {1})},
        TriggerCase{"BlockedCardInsertedForItsPass",
                    [](auto& db) {
                        db.Exec("INSERT INTO staff.pass VALUES (110, 1, 19, NULL)");
                        db.Exec("INSERT INTO staff.card VALUES (19, '1909', 1, 1)");
                    },
                    {}},
        TriggerCase{"PhotoReplaced", kPhoto(B::kIvanov, B::Portrait(80)), Rows(101, kBoth, {0, 1})},
        TriggerCase{"FirstPhoto", kPhoto(B::kKozlova, B::Portrait(81)), Rows(105, kBoth, {1})},
        TriggerCase{"PhotoRemoved", kPhoto(B::kIvanov, {}), Rows(101, kBoth, {0})},
        TriggerCase{"Renamed", kSql("UPDATE staff.person SET name='Иванов-Петров' WHERE personid=1"), {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Status and block flag of card 11 (pass 101), from and to NULL as well as
// between values: the pass goes when the card stops being usable (status 1, not
// blocked) and comes back when it is usable again.
TEST(Bast2ColumnChanges, QueueAChangeFromOrToNullLikeOneBetweenValues) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install(kBoth));
    const qint64 pass = 101;
    ExpectColumnChanges(acs, db, kBoth, "UPDATE staff.card SET cardstatus=:v WHERE cardid=11",
                        {
                            {"Status1FromNull", {}, qint64(1), {{pass, 1}}},
                            {"Status1ToNull", qint64(1), {}, {{pass, 0}}},
                            {"LeavesStatus1", qint64(1), qint64(2), {{pass, 0}}},
                            {"BackInStatus1", qint64(2), qint64(1), {{pass, 1}}},
                            {"BetweenOtherStatuses", qint64(2), qint64(3), {}},
                            {"StillStatus1", qint64(1), qint64(1), {}},
                        });
    ExpectColumnChanges(acs, db, kBoth, "UPDATE staff.card SET blocked=:v WHERE cardid=11",
                        {
                            {"Blocked", {}, qint64(1), {{pass, 0}}},
                            {"Unblocked", qint64(1), {}, {{pass, 1}}},
                            {"StillBlocked", qint64(1), qint64(2), {}},
                            {"BlockedAgain", qint64(1), qint64(1), {}},
                        });
}

// ---- ProcessGetRec ----

TEST(Bast2GetRec, HandsOutShortNameCardCutToTheWiegandTypeAndPhoto) {
    struct Case {
        qint64 pass;
        std::uint8_t wig;
        int state;
        const char* shortFio;
        const char* identifier;
    };
    const Case cases[] = {
        {101, 0, 1, "Иванов И.", "3951966"},  // 3C4D5E
        {101, 1, 1, "Иванов И.", "3951966"},
        {101, 2, 1, "Иванов И.", "725372254"},  // 2B3C4D5E
        {101, 3, 1, "Иванов И.", "112394521950"},
        {101, 4, 1, "Иванов И.", "112394521950"},
        {108, 1, -2, "Борис С.", "0"},  // the low 24 bits of 1000000 are zero
        {108, 2, 1, "Борис С.", "16777216"},
    };
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pass) + " W" + std::to_string(c.wig));
        acs.obj.SetWigType(c.wig);
        db.FillQueue(kT1, c.pass);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.acsKey, QString::number(c.pass));
        EXPECT_EQ(r.shortFio, c.shortFio);
        EXPECT_EQ(r.identifier, c.identifier);
        const qint64 person = c.pass == 108 ? B::kBoris : B::kIvanov;
        EXPECT_EQ(r.portret, B::SeedPersons()[static_cast<std::size_t>(person - 1)].photo);
        EXPECT_TRUE(db.Queue().empty());
    }
    EXPECT_TRUE(acs.events.empty());
}

// A queued pass is handed out only while it qualifies as the refill reads it.
TEST(Bast2GetRec, SkipsPassesTheRefillLeavesOut) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    db.Exec("UPDATE staff.person SET is_deleted=NULL WHERE personid=2");
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    // Returned card, deleted person, blocked card, card in status 2, person
    // deleted as NULL.
    for (qint64 pass : {qint64{103}, qint64{104}, qint64{106}, qint64{107}, qint64{102}}) {
        SCOPED_TRACE(pass);
        db.FillQueue(kT1, pass);
        EXPECT_EQ(acs.Get(kT1).state, -2);
        EXPECT_TRUE(db.Queue().empty());
    }
    db.FillQueue(kT1, 101);
    EXPECT_EQ(acs.Take(kT1).state, 1);
    EXPECT_TRUE(acs.events.empty());
}

TEST(Bast2GetRec, SkipsPassZeroAndPassesWithoutPhotoOrCardNumber) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    // Pass 0 would qualify if it were asked for.
    db.AddPerson({.id = 30, .name = "Нулев", .photo = B::Portrait(30), .passes = {{0, 30, "3030"}}});
    db.Exec("UPDATE staff.card SET fullcardcode='XYZ' WHERE cardid=12");
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (qint64 pass : {qint64{0}, qint64{105}, qint64{102}, qint64{109}}) {
        SCOPED_TRACE(pass);
        db.FillQueue(kT1, pass);
        const TRec r = acs.Get(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, -2);
        EXPECT_TRUE(db.Queue().empty());
    }
    EXPECT_TRUE(acs.events.empty());
}

// ---- after the queue drains, the terminal holds what a refill gives ----

struct TDrainCase {
    const char* name;
    std::vector<std::function<void(TBast2Fixture&)>> steps;
    // Whether the terminal must match a refill after each step: what no trigger
    // watches (a person deleted) reaches it only with the next change that
    // queues the pass, or with a synchronisation.
    std::vector<bool> compare;
};

void PrintTo(const TDrainCase& c, std::ostream* os) {
    *os << c.name;
}

class Bast2Drain : public ::testing::TestWithParam<TDrainCase> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the passes, cards,
// names and photos a refill of an empty terminal gives.
TEST_P(Bast2Drain, TerminalHoldsWhatARefillGives) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainChanges(acs.obj, kT1, db, GetParam().steps, GetParam().compare);
    EXPECT_TRUE(acs.events.empty());
}

// Ivanov's second card: card 19 on a new pass 110, usable.
const auto kSecondCard = [](TBast2Fixture& db) {
    db.Exec("INSERT INTO staff.pass VALUES (110, 1, 19, NULL)");
    db.Exec("INSERT INTO staff.card VALUES (19, '1909', 1, NULL)");
};

INSTANTIATE_TEST_SUITE_P(
    Changes, Bast2Drain,
    ::testing::Values(
        TDrainCase{"BlockedNewPhotoUnblocked",
                   {kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"), kPhoto(B::kIvanov, B::Portrait(90)),
                    kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=11")}},
        TDrainCase{"NewPhotoOfPersonWithBlockedCard", {kPhoto(B::kOrlov, B::Portrait(91))}},
        TDrainCase{"NewPhotoOfDeletedPerson", {kPhoto(B::kSidorov, B::Portrait(92))}},
        TDrainCase{"DeletedThenNewPhoto",
                   {kSql("UPDATE staff.person SET is_deleted=1 WHERE personid=1"), kPhoto(B::kIvanov, B::Portrait(93))},
                   {false, true}},
        TDrainCase{"DeletedAsNullThenNewPhoto",
                   {kSql("UPDATE staff.person SET is_deleted=NULL WHERE personid=1"),
                    kPhoto(B::kIvanov, B::Portrait(94))},
                   {false, true}},
        TDrainCase{"OneOfTwoCardsBlocked",
                   {kSecondCard, kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"),
                    kPhoto(B::kIvanov, B::Portrait(95)), kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=19")}},
        TDrainCase{"CardLeavesStatus1ThenNewPhoto",
                   {kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=12"), kPhoto(B::kPetrova, B::Portrait(96)),
                    kSql("UPDATE staff.card SET cardstatus=1 WHERE cardid=12")}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
