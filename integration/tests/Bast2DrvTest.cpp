// The Bastion-2 driver against the test PostgreSQL server: its trigger
// functions, what its triggers queue when the ACS changes cards and photos,
// and what ProcessGetRec hands out per pass.
#include "AcsTriggerCases.h"
#include "AcsChangeSteps.h"
#include "Bast2Fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

// The two terminal addresses registered with AddDriver. Most tests use kT1 alone; the trigger
// cases use kBoth so that every renewal must show up once for each terminal.
const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
// The trigger function names db.Functions() must return, lower-case, in the order that call gives
// them. EXPECT_EQ compares whole lists, so an extra or missing function fails the test.
const QStringList kFunctions = {"addcard", "deldrv", "updpass", "updphoto"};
using B = TBast2Fixture;

// BDClear removes the triggers but leaves their functions in place. A later BDConfig must succeed
// over those functions, and the replaced triggers must queue again.
TEST(Bast2Install, TriggerFunctionsOutliveTheTriggersAndAreReplaced) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    EXPECT_EQ(db.Functions(), kFunctions);
    // After the clear, the triggers are gone and the four functions are still there.
    ASSERT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db.Triggers().isEmpty());
    EXPECT_EQ(db.Functions(), kFunctions);

    // Reinstalled, the terminal is registered again before the change. One card change must then
    // queue exactly one renewal for kT1, which proves the new triggers fire.
    ASSERT_TRUE(acs.obj.BDConfig());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    // Card 11 is held by pass 101 only, so blocking it renews just that pass.
    db.Exec("UPDATE staff.card SET blocked=1 WHERE cardid=11");
    EXPECT_EQ(db.Queue(), Renewals({101}, {kT1}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- triggers ----

using TriggerCase = TTriggerCase<TBast2Fixture>;
// kSql turns plain SQL into a case's change. kPhoto binds the photo through BytesOrNull, so an
// empty QByteArray writes NULL; the PhotoRemoved case relies on this.
const auto kSql = SqlChange<TBast2Fixture>;
const auto kPhoto = [](qint64 person, const QByteArray& photo) {
    return [=](TBast2Fixture& db) {
        db.Exec("UPDATE staff.person SET photo=:p WHERE personid=:id", {BytesOrNull(photo), person});
    };
};

// A parameterised suite over TriggerCase. The lambda at the end of the instantiation turns each
// case's name into its test name.
class Bast2Triggers : public ::testing::TestWithParam<TriggerCase> {};

// Each case runs on a fresh database with both terminals installed. ExpectTriggerQueues compares
// the queue as a multiset and checks that each terminal gets its removal before its creation.
TEST_P(Bast2Triggers, QueueWhatChangedForEveryTerminal) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    ExpectTriggerQueues(db, GetParam(), kBoth);
}

// Every change of a row or column the refill reads renews the passes it
// belongs to (a removal, then a creation), whatever their state: the hand-out
// decides. A card renews the passes holding it, a person all its passes (Ivanov
// has 101 and 109, the latter without a card). An update that changes nothing
// read renews nothing.
INSTANTIATE_TEST_SUITE_P(
    Changes, Bast2Triggers,
    ::testing::Values(
        TriggerCase{"CardLeavesStatus1", kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=11"),
                    Renewals({101}, kBoth)},
        TriggerCase{"CardBlocked", kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"), Renewals({101}, kBoth)},
        TriggerCase{"CardBackInStatus1", kSql("UPDATE staff.card SET cardstatus=1 WHERE cardid=17"),
                    Renewals({107}, kBoth)},
        TriggerCase{"CardUnblocked", kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=16"),
                    Renewals({106}, kBoth)},
        TriggerCase{"CardOfPersonWithoutPhoto", kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=15"),
                    Renewals({105}, kBoth)},
        TriggerCase{"CardOfReturnedPass", kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=13"),
                    Renewals({103}, kBoth)},
        TriggerCase{"CardCodeChanged", kSql("UPDATE staff.card SET fullcardcode='FF' WHERE cardid=11"),
                    Renewals({101}, kBoth)},
        TriggerCase{"CardRenumbered", kSql("UPDATE staff.card SET cardid=19 WHERE cardid=11"), Renewals({101}, kBoth)},
        TriggerCase{"CardDeleted", kSql("DELETE FROM staff.card WHERE cardid=11"), Renewals({101}, kBoth)},
        TriggerCase{"CardWithoutPassInserted", kSql("INSERT INTO staff.card VALUES (19, '1909', 1, NULL)"), {}},
        TriggerCase{"CardRewrittenUnchanged",
                    kSql("UPDATE staff.card SET cardid=cardid, fullcardcode=fullcardcode, cardstatus=cardstatus, "
                         "blocked=blocked"),
                    {}},
        TriggerCase{"PhotoReplaced", kPhoto(B::kIvanov, B::Portrait(80)), Renewals({101, 109}, kBoth)},
        TriggerCase{"FirstPhoto", kPhoto(B::kKozlova, B::Portrait(81)), Renewals({105}, kBoth)},
        TriggerCase{"PhotoRemoved", kPhoto(B::kIvanov, {}), Renewals({101, 109}, kBoth)},
        TriggerCase{"Renamed", kSql("UPDATE staff.person SET secondname='Петрович' WHERE personid=1"),
                    Renewals({101, 109}, kBoth)},
        TriggerCase{"PersonMarkedDeleted", kSql("UPDATE staff.person SET is_deleted=1 WHERE personid=1"),
                    Renewals({101, 109}, kBoth)},
        TriggerCase{"PersonDeleted", kSql("DELETE FROM staff.person WHERE personid=1"), Renewals({101, 109}, kBoth)},
        TriggerCase{"PersonRenumbered", kSql("UPDATE staff.person SET personid=20 WHERE personid=4"),
                    Renewals({105}, kBoth)},
        TriggerCase{"PersonWithoutPassAdded",
                    kSql("INSERT INTO staff.person (personid, name, is_deleted) VALUES (20, 'Лось', 0)"), {}},
        TriggerCase{"PersonRewrittenUnchanged",
                    kSql("UPDATE staff.person SET personid=personid, name=name, firstname=firstname, "
                         "secondname=secondname, photo=photo, is_deleted=is_deleted"),
                    {}},
        TriggerCase{"PassIssued", kSql("INSERT INTO staff.pass VALUES (110, 1, 16, NULL)"), Renewals({110}, kBoth)},
        TriggerCase{"PassReturned", kSql("UPDATE staff.pass SET returndate=now() WHERE passid=101"),
                    Renewals({101}, kBoth)},
        TriggerCase{"PassGivenToAnotherPerson", kSql("UPDATE staff.pass SET personid=2 WHERE passid=101"),
                    Renewals({101}, kBoth)},
        TriggerCase{"PassRenumbered", kSql("UPDATE staff.pass SET passid=110 WHERE passid=101"),
                    Renewals({101, 110}, kBoth)},
        TriggerCase{"PassDeleted", kSql("DELETE FROM staff.pass WHERE passid=101"), Renewals({101}, kBoth)},
        TriggerCase{"PassRewrittenUnchanged",
                    kSql("UPDATE staff.pass SET passid=passid, personid=personid, cardid=cardid, "
                         "returndate=returndate"),
                    {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Status and block flag of card 11 (pass 101), from and to NULL as well as
// between values: any change renews the pass, only an unchanged value does not.
TEST(Bast2ColumnChanges, RenewOnAChangeFromOrToNull) {
    // Installed with both terminals. ExpectColumnChanges then walks each column through the listed
    // values, each change starting from a queue emptied by taking the terminals off.
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install(kBoth));
    // What a renewal of pass 101 leaves for each terminal: a removal (state 0), then a creation
    // (state 1), in this order.
    const std::vector<std::pair<qint64, int>> renewed = {{101, 0}, {101, 1}};
    // The :v placeholder gets each case's from and to values; an empty SqlValue binds NULL.
    // StillStatus1 and StillNull check that an update writing the same value queues nothing.
    ExpectColumnChanges(acs, db, kBoth, "UPDATE staff.card SET cardstatus=:v WHERE cardid=11",
                        {
                            {"Status1FromNull", {}, qint64(1), renewed},
                            {"Status1ToNull", qint64(1), {}, renewed},
                            {"BetweenOtherStatuses", qint64(2), qint64(3), renewed},
                            {"StillStatus1", qint64(1), qint64(1), {}},
                            {"StillNull", {}, {}, {}},
                        });
    // The second column runs on the same installation, so card 11 keeps whatever status value the
    // first list left it with.
    ExpectColumnChanges(acs, db, kBoth, "UPDATE staff.card SET blocked=:v WHERE cardid=11",
                        {
                            {"Blocked", {}, qint64(1), renewed},
                            {"Unblocked", qint64(1), {}, renewed},
                            {"StillBlocked", qint64(1), qint64(1), {}},
                        });
}

// ---- ProcessGetRec ----

TEST(Bast2GetRec, HandsOutShortNameCardCutToTheWiegandTypeAndPhoto) {
    // One hand-out: the queued pass, the Wiegand type given to SetWigType, and the state, short
    // name and card number expected.
    struct Case {
        qint64 pass;
        std::uint8_t wig;
        int state;
        const char* shortFio;
        const char* identifier;
    };
    // Types 0 and 1 give the same number, and so do 3 and 4. Pass 108 under type 1 yields state
    // -2, because its cut number is zero. Under type 2 the same card keeps bit 24 and gives
    // 16777216.
    const Case cases[] = {
        {101, 0, 1, "Иванов И.", "3951966"},  // 3C4D5E
        {101, 1, 1, "Иванов И.", "3951966"},
        {101, 2, 1, "Иванов И.", "725372254"},  // 2B3C4D5E
        {101, 3, 1, "Иванов И.", "112394521950"},
        {101, 4, 1, "Иванов И.", "112394521950"},
        {108, 1, -2, "Борис С.", "0"},  // the low 24 bits of 1000000 are zero
        {108, 2, 1, "Борис С.", "16777216"},
    };
    // All cases share one installation and one terminal; only the Wiegand type changes between
    // them.
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pass) + " W" + std::to_string(c.wig));
        acs.obj.SetWigType(c.wig);
        // FillQueue queues the one pass for kT1. Take then hands it out and deletes it, so each
        // case starts from an empty queue.
        db.FillQueue(kT1, c.pass);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.acsKey, QString::number(c.pass));
        EXPECT_EQ(r.shortFio, c.shortFio);
        EXPECT_EQ(r.identifier, c.identifier);
        // Pass 108 is Boris's; every other case is Ivanov's pass 101.
        const qint64 person = c.pass == 108 ? B::kBoris : B::kIvanov;
        // SeedPersons is indexed from zero while person ids start at 1, hence person - 1. The
        // photo must come back byte for byte.
        EXPECT_EQ(r.portret, B::SeedPersons()[static_cast<std::size_t>(person - 1)].photo);
        // Nothing may be left behind: neither the handed-out row nor any row queued again.
        EXPECT_TRUE(db.Queue().empty());
    }
    EXPECT_TRUE(acs.events.empty());
}

// A queued pass is handed out only while it qualifies as the refill reads it.
TEST(Bast2GetRec, SkipsPassesTheRefillLeavesOut) {
    // Marking person 2 deleted as NULL, not 1, makes pass 102 the last case of the skip list
    // below.
    ZV_ACS_DB(db, TBast2Fixture, true);
    db.Exec("UPDATE staff.person SET is_deleted=NULL WHERE personid=2");
    TAcsHarness acs(db.DriverType(), db);
    // Only kT1 is registered, so FillQueue and the hand-outs all go through that one terminal.
    ASSERT_TRUE(acs.Install({kT1}));
    // Returned card, deleted person, blocked card, card in status 2, person
    // deleted as NULL.
    for (qint64 pass : {qint64{103}, qint64{104}, qint64{106}, qint64{107}, qint64{102}}) {
        SCOPED_TRACE(pass);
        db.FillQueue(kT1, pass);
        // Get, not Take: Take deletes only rows in state 0 or 1. The empty queue afterwards shows
        // that a skipped row (state -2) is removed by ProcessGetRec itself.
        EXPECT_EQ(acs.Get(kT1).state, -2);
        EXPECT_TRUE(db.Queue().empty());
    }
    // After the skips, a qualifying pass is still handed out normally.
    db.FillQueue(kT1, 101);
    EXPECT_EQ(acs.Take(kT1).state, 1);
    EXPECT_TRUE(acs.events.empty());
}

// Four skips that ProcessGetRec still reports as ok. Pass 0 is given everything a usable pass has.
// Pass 105's person has no photo. Card 12's code is set to a non-hex value here. Pass 109 has no
// card.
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
    // The changes of one case, applied one by one with a drain after each.
    const char* name;
    std::vector<std::function<void(TBast2Fixture&)>> steps;
};

// Lets googletest print a case by its name instead of its bytes.
void PrintTo(const TDrainCase& c, std::ostream* os) {
    *os << c.name;
}

class Bast2Drain : public ::testing::TestWithParam<TDrainCase> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the passes, cards,
// names and photos a refill of an empty terminal gives.
TEST_P(Bast2Drain, TerminalHoldsWhatARefillGives) {
    // Each case gets a fresh database. SyncDriver first makes the terminal hold a full refill, so
    // every later difference comes from the queue alone.
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // CheckDrainChanges applies each step, drains kT1 and compares the terminal with a fresh
    // refill.
    CheckDrainChanges(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

// Ivanov's second card: card 19 on a new pass 110, usable.
const auto kSecondCard = [](TBast2Fixture& db) {
    // The pass is inserted before its card exists, so its card only becomes usable with the second
    // insert.
    db.Exec("INSERT INTO staff.pass VALUES (110, 1, 19, NULL)");
    db.Exec("INSERT INTO staff.card VALUES (19, '1909', 1, NULL)");
};

// The cases mix changes that exclude a pass (block, delete, status 2) with photo changes in
// between. A renewal queued while a pass is excluded must not bring it back, and one queued after
// it qualifies again must.
INSTANTIATE_TEST_SUITE_P(
    Changes, Bast2Drain,
    ::testing::Values(
        TDrainCase{"BlockedNewPhotoUnblocked",
                   {kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"), kPhoto(B::kIvanov, B::Portrait(90)),
                    kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=11")}},
        TDrainCase{"NewPhotoOfPersonWithBlockedCard", {kPhoto(B::kOrlov, B::Portrait(91))}},
        TDrainCase{"NewPhotoOfDeletedPerson", {kPhoto(B::kSidorov, B::Portrait(92))}},
        TDrainCase{"DeletedThenNewPhoto",
                   {kSql("UPDATE staff.person SET is_deleted=1 WHERE personid=1"), kPhoto(B::kIvanov, B::Portrait(93))}},
        TDrainCase{"DeletedAsNullThenNewPhoto",
                   {kSql("UPDATE staff.person SET is_deleted=NULL WHERE personid=1"),
                    kPhoto(B::kIvanov, B::Portrait(94))}},
        TDrainCase{"OneOfTwoCardsBlocked",
                   {kSecondCard, kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"),
                    kPhoto(B::kIvanov, B::Portrait(95)), kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=19")}},
        TDrainCase{"CardLeavesStatus1ThenNewPhoto",
                   {kSql("UPDATE staff.card SET cardstatus=2 WHERE cardid=12"), kPhoto(B::kPetrova, B::Portrait(96)),
                    kSql("UPDATE staff.card SET cardstatus=1 WHERE cardid=12")}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- each change as the ACS makes it, with the pass it is about ----

using TPassSteps = zv::testing::TDrainCase<TBast2Fixture>;

// Each step carries a label, its change, the pass it concerns and whether the terminal must hold
// that pass afterwards.
class Bast2Passes : public ::testing::TestWithParam<TPassSteps> {};

// A synchronised terminal, then after each step drained into: it holds what a
// fresh refill gives, and the step's pass or not.
TEST_P(Bast2Passes, TerminalHoldsWhatARefillGivesAfterEachChange) {
    // A fresh database and a synchronised terminal per case, as for Bast2Drain.
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // CheckDrainSteps also checks, after each step, whether the terminal holds that step's pass.
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

// Ivanov's second pass 110 on card 19.
const char* const kSecondPass = "INSERT INTO staff.pass VALUES (110, 1, 19, NULL)";
// The pass and its card are kept as separate statements, so a step can issue the pass before its
// card exists, or both in one transaction.
const char* const kSecondPassCard = "INSERT INTO staff.card VALUES (19, '1909', 1, NULL)";

// A pass is held only while its pass, person and card all qualify. PassBeforeItsCard and
// PassGivenToAnotherPersonAndCard show it appearing only once the last missing part becomes
// usable.
INSTANTIATE_TEST_SUITE_P(
    Changes, Bast2Passes,
    ::testing::Values(
        TPassSteps{"NewEmployeePersonCardThenPass",
                   {{"person", kSql("INSERT INTO staff.person (personid, name, firstname, is_deleted, photo) "
                                    "SELECT 20, 'Лось', 'Юрий', 0, photo FROM staff.person WHERE personid=2"),
                     120, false},
                    {"card", kSql("INSERT INTO staff.card VALUES (30, '3030', 1, NULL)"), 120, false},
                    {"pass", kSql("INSERT INTO staff.pass VALUES (120, 20, 30, NULL)"), 120, true}}},
        TPassSteps{"PassBeforeItsCard",
                   {{"pass", kSql(kSecondPass), 110, false},
                    {"blocked card", kSql("INSERT INTO staff.card VALUES (19, '1909', 1, 1)"), 110, false},
                    {"unblocked", kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=19"), 110, true}}},
        TPassSteps{"BlockedAndUnblocked",
                   {{"blocked", kSql("UPDATE staff.card SET blocked=1 WHERE cardid=11"), 101, false},
                    {"unblocked", kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=11"), 101, true}}},
        TPassSteps{"OneOfTwoCardsRemovedThenTheLast",
                   {{"second pass", kSql(kSecondPass), 110, false},
                    {"its card", kSql(kSecondPassCard), 110, true},
                    {"first card deleted", kSql("DELETE FROM staff.card WHERE cardid=11"), 101, false},
                    {"second card deleted", kSql("DELETE FROM staff.card WHERE cardid=19"), 110, false}}},
        TPassSteps{"PersonMarkedDeletedAndBack",
                   {{"deleted", kSql("UPDATE staff.person SET is_deleted=1 WHERE personid=1"), 101, false},
                    {"back", kSql("UPDATE staff.person SET is_deleted=0 WHERE personid=1"), 101, true}}},
        TPassSteps{"PersonRowDeletedAndAddedAgain",
                   {{"deleted", kSql("DELETE FROM staff.person WHERE personid=2"), 102, false},
                    {"added again", kSql("INSERT INTO staff.person (personid, name, is_deleted, photo) "
                                         "SELECT 2, 'Петрова', 0, photo FROM staff.person WHERE personid=1"),
                     102, true}}},
        TPassSteps{"PassReturnedTakenBackAndDeleted",
                   {{"returned", kSql("UPDATE staff.pass SET returndate=now() WHERE passid=101"), 101, false},
                    {"taken back", kSql("UPDATE staff.pass SET returndate=NULL WHERE passid=101"), 101, true},
                    {"deleted", kSql("DELETE FROM staff.pass WHERE passid=101"), 101, false}}},
        TPassSteps{"RenamedNewCardNumberAndFace",
                   {{"renamed", kSql("UPDATE staff.person SET name='Иванов-Петров' WHERE personid=1"), 101, true},
                    {"card number", kSql("UPDATE staff.card SET fullcardcode='0A0B0C' WHERE cardid=11"), 101, true},
                    {"face", kPhoto(B::kIvanov, B::Portrait(97)), 101, true}}},
        TPassSteps{"PassGivenToAnotherPersonAndCard",
                   {{"other person", kSql("UPDATE staff.pass SET personid=2 WHERE passid=101"), 101, true},
                    {"other card, blocked", kSql("UPDATE staff.pass SET cardid=16 WHERE passid=101"), 101, false},
                    {"unblocked", kSql("UPDATE staff.card SET blocked=NULL WHERE cardid=16"), 101, true}}},
        TPassSteps{"TwoChangesInOneTransaction",
                   {{"pass and card", InOneTransaction<TBast2Fixture>({kSecondPass, kSecondPassCard}), 110, true},
                    {"blocked and renamed",
                     InOneTransaction<TBast2Fixture>({"UPDATE staff.card SET blocked=1 WHERE cardid=19",
                                                      "UPDATE staff.person SET name='Иванова' WHERE personid=1"}),
                     110, false}}},
        // Each transaction takes one of Ivanov's two passes; neither sees the other's.
        TPassSteps{"TwoConcurrentTransactions",
                   {{"second pass", InOneTransaction<TBast2Fixture>({kSecondPass, kSecondPassCard}), 110, true},
                    {"both blocked",
                     Concurrently<TBast2Fixture>({"UPDATE staff.card SET blocked=1 WHERE cardid=11"},
                                                 {"UPDATE staff.card SET blocked=1 WHERE cardid=19"}),
                     110, false},
                    {"both unblocked, the second commits first",
                     Concurrently<TBast2Fixture>({"UPDATE staff.card SET blocked=NULL WHERE cardid=11"},
                                                 {"UPDATE staff.card SET blocked=NULL WHERE cardid=19"}, false),
                     101, true}}}),
    [](const auto& i) { return std::string(i.param.name); });

// Installed with terminal kT1, card 16 usable and held by no pass, and the
// terminal synchronised.
::testing::AssertionResult SyncedWithAFreeCard(TBast2Fixture& db, TAcsHarness& acs, TRecordingTerminal& terminal) {
    // Prepares a free, usable card. Card 16 is unblocked and every pass on it removed, so a new
    // pass on 16 qualifies unless its card or person changes. The returned check records the
    // synchronised state into the terminal.
    if (!acs.Install({kT1}))
        return ::testing::AssertionFailure() << "not installed";
    db.Exec("UPDATE staff.card SET blocked=NULL WHERE cardid=16");
    db.Exec("DELETE FROM staff.pass WHERE cardid=16");
    if (!acs.obj.SyncDriver(kT1))
        return ::testing::AssertionFailure() << "SyncDriver failed";
    return HoldsWhatRefillGives(acs.obj, kT1, terminal);
}

// A pass issued in one transaction while another blocks its card or marks its
// person deleted: the blocking transaction cannot see the new pass, so the
// pass is renewed once both are visible, in either order of the commits.
TEST(Bast2Concurrent, APassIssuedWhileItsCardOrPersonChangesElsewhere) {
    // The change made in the fixture's own session, and which of the two sessions commits first.
    struct Case {
        const char* name;
        const char* change;
        bool issuerCommitsFirst;
    };
    const Case cases[] = {
        {"card blocked, issued first", "UPDATE staff.card SET blocked=1 WHERE cardid=16", true},
        {"card blocked, blocked first", "UPDATE staff.card SET blocked=1 WHERE cardid=16", false},
        {"person deleted, issued first", "UPDATE staff.person SET is_deleted=1 WHERE personid=2", true},
        {"person deleted, deleted first", "UPDATE staff.person SET is_deleted=1 WHERE personid=2", false},
    };
    // Each case needs a fresh database, because the pass insert and the change are committed for
    // good.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZV_ACS_DB(db, TBast2Fixture, true);
        TAcsHarness acs(db.DriverType(), db);
        TRecordingTerminal terminal;
        ASSERT_TRUE(SyncedWithAFreeCard(db, acs, terminal));

        // A second session issues pass 120 for person 2 on card 16, while the fixture's session
        // holds the change in an open transaction.
        const auto issuer = db.Open();
        db.Sql().begin();
        db.Exec(c.change);
        issuer->begin();
        issuer->exec("INSERT INTO staff.pass VALUES (120, 2, 16, NULL)");
        SqlSession& first = c.issuerCommitsFirst ? *issuer : db.Sql();
        SqlSession& second = c.issuerCommitsFirst ? db.Sql() : *issuer;
        // After the first commit only one transaction is visible, and the terminal must already
        // match a refill of that state.
        first.commit();
        EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
        second.commit();
        EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
        // With both committed, pass 120 has a blocked card or a deleted person, so the terminal
        // must not hold it in any case.
        EXPECT_EQ(terminal.count("120"), 0u);
        EXPECT_TRUE(acs.events.empty());
    }
}

// The renewals of concurrent transactions are made one transaction at a time:
// while one transaction's renewals are made and not yet committed, another's
// wait, so a card's renewal never misses a pass committed meanwhile.
TEST(Bast2Concurrent, RenewalsOfConcurrentTransactionsWaitForEachOther) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    TRecordingTerminal terminal;
    ASSERT_TRUE(SyncedWithAFreeCard(db, acs, terminal));

    // The blocking transaction makes its renewals now, as it would at its commit.
    db.Sql().begin();
    db.Exec("UPDATE staff.card SET blocked=1 WHERE cardid=16");
    // The addcard trigger is created initially deferred (checked in the renewal test below).
    // IMMEDIATE makes the deferred triggers run now, so this transaction holds its renewal lock
    // before commit.
    db.Exec("SET CONSTRAINTS ALL IMMEDIATE");
    const auto issuer = db.Open();
    const auto watcher = db.Open();
    // Written by the issuing thread and read by the polling loop, so it must be atomic.
    std::atomic<bool> committed{false};
    std::thread issuing([&] {
        // Run as a single statement on its own connection. Its trigger must wait on the lock the
        // blocking transaction holds.
        issuer->exec("INSERT INTO staff.pass VALUES (120, 2, 16, NULL)");
        committed = true;
    });
    // The issuing transaction (one statement) waits for the blocking one.
    bool waits = false;
    // A third connection polls pg_locks for an ungranted lock on the lock table, every 10 ms for
    // at most 3000 rounds. It stops early if the insert finishes first.
    for (int i = 0; i < 3000 && !waits && !committed; ++i) {
        waits = !watcher
                     ->exec("SELECT 1 FROM pg_locks WHERE NOT granted\n"
                            "AND relation=to_regclass('staff.\"_KeysState_Lock\"')")
                     .rows.empty();
        if (!waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waits);
    // The insert must still be unfinished, or it did not wait.
    EXPECT_FALSE(committed);
    db.Sql().commit();
    // After the commit, the issuer's renewals run with the card already blocked visible, so pass
    // 120 stays off the terminal.
    issuing.join();
    EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    EXPECT_EQ(terminal.count("120"), 0u);
    EXPECT_TRUE(acs.events.empty());
}

// ---- renewing an installation ----

// An installation an earlier version made (a trigger function of another text,
// a trigger missing) is asked to configure once; the configuration renews the
// triggers and their functions and keeps the queue. A function differing only
// in white space is the same.
TEST(Bast2Install, RenewsAnInstallationOfAnEarlierVersion) {
    // A synchronised terminal leaves rows in the queue. The test checks that reconfiguring keeps
    // them untouched.
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue();
    ASSERT_FALSE(queued.empty());
    const QString function = db.FunctionText("addcard");
    ASSERT_FALSE(function.isEmpty());

    // FunctionText gives an executable statement. Re-running it with each line indented changes
    // only white space, which Connect must not treat as a different installation.
    db.Exec(QString(function).replace("\n", "\n  "));
    bool need = true;
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_FALSE(need);

    // The earlier version's function queued nothing for a card number changed in place.
    db.Exec("CREATE OR REPLACE FUNCTION staff.AddCard() RETURNS TRIGGER AS $$\n"
            "BEGIN\n"
            "IF (new.cardstatus<>old.cardstatus) THEN\n"
            "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
            "SELECT new.cardid, staff.\"_Driver\".\"IP\", 0 FROM staff.\"_Driver\";\n"
            "END IF;\n"
            "RETURN NULL;\n"
            "END;\n"
            "$$ LANGUAGE plpgsql;");
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_TRUE(need) << "a trigger function of another text";
    // Its trigger was a plain one, and there was none on the passes.
    db.Exec("DROP TRIGGER UpdPass ON staff.pass");
    db.Exec("DROP TRIGGER AddCard ON staff.card");
    db.Exec("CREATE TRIGGER AddCard AFTER INSERT OR UPDATE ON staff.card FOR EACH ROW EXECUTE FUNCTION staff.AddCard()");
    db.Exec("UPDATE staff.card SET fullcardcode='0A0B0C' WHERE cardid=11");
    EXPECT_EQ(db.Queue(), queued);

    // Reconfigures checks the whole sequence: CheckBd asks for configuration, BDConfig succeeds,
    // and a second CheckBd no longer asks.
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(db.Queue(), queued);
    // All four triggers are back, lower-case, and the queued rows survived the reconfiguration.
    EXPECT_EQ(db.Triggers(), QStringList({"addcard", "deldrv", "updpass", "updphoto"}));
    // The renewed addcard trigger is initially deferred, not the plain one made above.
    EXPECT_FALSE(db.Exec("SELECT 1 FROM pg_trigger WHERE tgname='addcard' AND tginitdeferred").rows.empty());
    // Now the card number change renews pass 101. Its rows come after the kept queue, removal
    // first.
    db.Exec("UPDATE staff.card SET fullcardcode='0A0B0D' WHERE cardid=11");
    std::vector<TQueueRow> renewed = queued;
    for (const TQueueRow& r : Renewals({101}, {kT1}))
        renewed.push_back(r);
    EXPECT_EQ(db.Queue(), renewed);
    EXPECT_TRUE(acs.events.empty());
}

// ---- a seeded run of random changes ----

std::vector<TRandomOp<TBast2Fixture>> RandomOps() {
    // Value pools for the random changes. Repeated entries make some values more likely, an empty
    // photo writes NULL, and codes such as XYZ and NULL reach the skip paths.
    static const std::vector<QByteArray> photos = {B::Portrait(41), B::Portrait(42), B::Portrait(43, 2999), {}};
    static const std::vector<SqlValue> deleted = {qint64{0}, qint64{0}, qint64{1}, SqlValue{}};
    static const std::vector<SqlValue> statuses = {qint64{1}, qint64{1}, qint64{2}, SqlValue{}};
    static const std::vector<SqlValue> blocks = {SqlValue{}, SqlValue{}, qint64{1}};
    static const std::vector<SqlValue> codes = {QString("1A2B3C4D5E"), QString("00ABCDEF"), QString("1000000"),
                                                QString("XYZ"), SqlValue{}};
    static const std::vector<SqlValue> names = {QString("Иванов"), QString("иванов"), QString(""), SqlValue{}};
    static const std::vector<QString> nameColumns = {"name", "firstname", "secondname"};
    // Random ids for persons, cards and passes drawn by Pick. An insert or renumbering can hit an
    // id already taken, and the run counts such failures in its result.
    const auto person = [](std::mt19937& g) { return Pick(g, 1, 9); };
    const auto card = [](std::mt19937& g) { return Pick(g, 11, 20); };
    const auto pass = [](std::mt19937& g) { return Pick(g, 101, 112); };
    // Inserts a person with random names, photo and deleted flag; every value may also be NULL.
    const auto addPerson = [=](TBast2Fixture& db, std::mt19937& g, qint64 k) {
        db.Exec("INSERT INTO staff.person (personid, name, firstname, secondname, photo, is_deleted)\n"
                "VALUES (:id, :name, :first, :second, :photo, :deleted)",
                {k, Pick(g, names), Pick(g, names), Pick(g, names), BytesOrNull(Pick(g, photos)), Pick(g, deleted)});
    };
    return WithTransactions<TBast2Fixture>({
        {"person added", [=](auto& db, auto& g) { addPerson(db, g, person(g)); }},
        {"person deleted",
         [=](auto& db, auto& g) { db.Exec("DELETE FROM staff.person WHERE personid=:id", {person(g)}); }},
        {"person deleted and added again",
         [=](auto& db, auto& g) {
             const qint64 k = person(g);
             db.Exec("DELETE FROM staff.person WHERE personid=:id", {k});
             addPerson(db, g, k);
         }},
        {"person marked deleted", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.person SET is_deleted=:v WHERE personid=:id", {Pick(g, deleted), person(g)});
         }},
        {"photo", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.person SET photo=:v WHERE personid=:id", {BytesOrNull(Pick(g, photos)), person(g)});
         }},
        {"renamed", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.person SET " + Pick(g, nameColumns) + "=:v WHERE personid=:id",
                     {Pick(g, names), person(g)});
         }},
        {"person renumbered", [=](auto& db, auto& g) {
             // Both ids are drawn independently, so the update may target the same id or one
             // already taken.
             db.Exec("UPDATE staff.person SET personid=:to WHERE personid=:from", {person(g), person(g)});
         }},
        {"card added", [=](auto& db, auto& g) {
             db.Exec("INSERT INTO staff.card (cardid, fullcardcode, cardstatus, blocked) VALUES (:id, :code, :st, :bl)",
                     {card(g), Pick(g, codes), Pick(g, statuses), Pick(g, blocks)});
         }},
        {"card deleted", [=](auto& db, auto& g) { db.Exec("DELETE FROM staff.card WHERE cardid=:id", {card(g)}); }},
        {"card status", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.card SET cardstatus=:v WHERE cardid=:id", {Pick(g, statuses), card(g)});
         }},
        {"card blocked or unblocked", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.card SET blocked=:v WHERE cardid=:id", {Pick(g, blocks), card(g)});
         }},
        {"card number changed", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.card SET fullcardcode=:v WHERE cardid=:id", {Pick(g, codes), card(g)});
         }},
        {"card renumbered", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.card SET cardid=:to WHERE cardid=:from", {card(g), card(g)});
         }},
        {"pass issued", [=](auto& db, auto& g) {
             // Some draws give card 0 instead of a random card id.
             db.Exec("INSERT INTO staff.pass (passid, personid, cardid, returndate) VALUES (:id, :person, :card, NULL)",
                     {pass(g), person(g), Pick(g, 0, 4) == 0 ? qint64{0} : card(g)});
         }},
        {"pass deleted", [=](auto& db, auto& g) { db.Exec("DELETE FROM staff.pass WHERE passid=:id", {pass(g)}); }},
        {"pass returned or taken back", [=](auto& db, auto& g) {
             db.Exec(Pick(g, 0, 1) == 0 ? "UPDATE staff.pass SET returndate=now() WHERE passid=:id"
                                        : "UPDATE staff.pass SET returndate=NULL WHERE passid=:id",
                     {pass(g)});
         }},
        {"pass given to another person", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.pass SET personid=:v WHERE passid=:id", {person(g), pass(g)});
         }},
        {"pass given another card", [=](auto& db, auto& g) {
             db.Exec("UPDATE staff.pass SET cardid=:v WHERE passid=:id", {card(g), pass(g)});
         }},
    });
}

// Random changes of persons, cards and passes, each followed by draining the
// terminal: it always holds what a fresh refill gives.
TEST(Bast2Random, TerminalHoldsWhatARefillGivesAfterEachChange) {
    // A fresh database, and a terminal synchronised before the random run starts.
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // A fixed seed makes a failing run repeat exactly; 300 changes are attempted.
    const TRandomRunResult r = RunRandomChanges(acs.obj, kT1, db, RandomOps(), 20260529, 300);
    // Any difference fails the test. The message gives the counts and the first differences found.
    EXPECT_EQ(r.differences, 0) << r.changes << " changes, " << r.refused << " refused" << r.firstDifferences;
    // More than 200 changes must actually have been applied, so refused changes cannot hollow out
    // the run.
    EXPECT_GT(r.changes, 200);
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
