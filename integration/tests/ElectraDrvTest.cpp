// The Electra-AC driver against a real Firebird server, on a database of SQL
// dialect 1 reached without a character set, as the kind connects: what its
// triggers queue when users, photos and cards change, that a drained terminal
// then holds what a refill gives (one change at a time, concurrent ACS
// transactions, a seeded random run), and what ProcessGetRec hands out.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "ElectraFixture.h"

#include <functional>
#include <random>
#include <tuple>

using namespace zv;
using namespace zv::testing;

namespace {

// The two terminal addresses used throughout; each string is also the DRIVER row and the queue's
// Driver value, and kT1 sorts before kT2, which Renewals relies on.
const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
// Short alias so the fixture's user numbers and counts read as E::kIvanov, E::kQualifying and so
// on.
const QStringList kBoth = {kT1, kT2};
using E = TElectraFixture;

// Builds a harness for the Electra driver, logged in with the fixture database's credentials; wig
// is passed through as the card-number form and defaults to 1, the decimal form in the
// ProcessGetRec cases.
TAcsHarness Acs(TElectraFixture& db, std::uint8_t wig = 1) {
    return TAcsHarness(TFdDriverType::FdElectra, LoginOf(db.Db()), wig);
}

// With the queue's own, which numbers its rows.
const QStringList kTriggers = {"DELDRV", "KEYSSTATE_SEQSET", "RENEWCARD", "RENEWUSER"};

// Walks the whole install lifecycle: Connect reports that installation is needed, BDConfig creates
// the triggers and tables, a second BDConfig keeps the queue, and BDClear removes everything and
// can be repeated.
TEST(ElectraInstall, InstallsOnceRenewsTriggersAndClearsEverything) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    // Asserts through Firebird's monitoring table that the database really is dialect 1, since the
    // triggers' SQL must work under that dialect.
    ASSERT_EQ(SqlToInt64(db.Db().Exec("SELECT MON$SQL_DIALECT FROM MON$DATABASE").rows.at(0).at(0)), 1);
    TAcsHarness acs = Acs(db);
    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    // The message ends with the count of qualifying users the fixture seeds, so Connect has read
    // the user and card tables before anything is installed.
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(E::kQualifying));
    // need is true because no triggers or queue exist yet.
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    // kTriggers is listed in the order Triggers() is compared, so any extra or missing trigger
    // fails here.
    EXPECT_EQ(db.Db().Triggers(), kTriggers);
    EXPECT_EQ(db.Db().TriggerTable("RENEWUSER"), "USERS");
    EXPECT_EQ(db.Db().TriggerTable("RENEWCARD"), "D_OWNERS");
    // The queue key column must be INTEGER even in dialect 1, where the CREATE statement could
    // otherwise produce another type.
    EXPECT_EQ(db.Db().ColumnType("KEYSSTATE", "ACSKEY"), "INTEGER");
    ASSERT_TRUE(acs.Connect(&msg, &need));
    // Once installed, Connect no longer asks for a configuration.
    EXPECT_FALSE(need);

    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue();
    // A sync of one terminal queues one row for each entry counted in kQualifying.
    ASSERT_EQ(queued.size(), std::size_t{E::kQualifying});
    ASSERT_TRUE(acs.obj.BDConfig());
    // Reinstalling must neither drop nor duplicate rows already queued.
    EXPECT_EQ(db.Queue(), queued);
    EXPECT_EQ(db.Db().Triggers(), kTriggers);

    EXPECT_TRUE(acs.obj.BDClear());
    // Clearing twice must succeed both times: the second call finds no triggers or tables and is
    // still no failure.
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db.Db().Triggers().isEmpty());
    EXPECT_FALSE(db.Db().TableExists("DRIVER"));
    EXPECT_FALSE(db.Db().TableExists("KEYSSTATE"));
    // After a clear, Connect asks for installation again, as on a fresh database.
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    // The streamed front() is evaluated only when the expectation fails, that is when events is
    // non-empty, so it never reads an empty container.
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// A queue an earlier version made in the dialect-1 database is upgraded with
// its rows, which go first in the order they were made; changes after it come
// out in the order queued, however the database reuses the space of rows gone
// before.
TEST(ElectraQueue, UpgradesAnEarlierQueueAndKeepsTheOrderOfChanges) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    // Creates the queue and terminal tables by hand, with no Seq column, as they stand before this
    // driver installs; the two rows added next must survive the reconfiguration.
    db.Db().Exec(QStringList{"CREATE TABLE KEYSSTATE (AcsKey integer, Driver varchar(15), State smallint)",
                             "CREATE TABLE DRIVER (IP varchar(15) PRIMARY KEY, Name varchar(50))"});
    db.AddQueueRow(kT1, E::kPetrova, 0);
    db.AddQueueRow(kT1, E::kSidorov, 0);
    TAcsHarness acs = Acs(db);
    // Reconfigures is expected to add numbering to the existing table and keep its rows.
    ASSERT_TRUE(acs.Reconfigures());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));

    // Orlov's row is placed behind space freed by deleted rows, so physical order alone would put
    // it early; the drain must still hand it out after the upgraded rows.
    db.Db().AddQueueRowBehindFreedSpace("KEYSSTATE", false, kT1, E::kOrlov, 0);
    db.SetPhoto(E::kIvanov, TestPortrait(77, 4000));  // removes and creates Ivanov
    // Expected order: Petrova and Sidorov, the upgraded rows, as made; then Orlov; then Ivanov's
    // removal (state 0) and creation (state 1) from the photo change.
    EXPECT_EQ(acs.Drain(kT1), QStringList({"2:0", "3:0", "5:0", "1:0", "1:1"}));
    EXPECT_TRUE(acs.events.empty());
}

// Rows queued while the numbering trigger was missing (dropped by hand, or an
// upgrade that stopped half-way) are handed out, and numbered when the
// installation is repaired, in the order they were made, wherever heavy churn
// of the queue put them: no creation overtakes the removal made before it.
TEST(ElectraQueue, RowsQueuedWithoutTheNumberingTriggerKeepTheOrderTheyWereMadeIn) {
    // The loop below runs twice over the same terminal: first handing out unnumbered rows, then
    // letting a reconfiguration number them before the drain.
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    // Brings the recording terminal into the state a refill gives, so later drains apply changes
    // on top of a known content.
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    // Each as an earlier version's trigger queued it, in a transaction of its
    // own; each removal lands behind rows that go again, and the creation
    // after it in the space they freed.
    const std::vector<std::pair<qint64, int>> made = {{E::kIvanov, 0}, {E::kIvanov, 1}, {E::kPetrova, 0},
                                                      {E::kPetrova, 1}, {E::kOrlov, 0},   {E::kOrlov, 1}};
    // The expected hand-out order, as "num:state" strings, e.g. {kIvanov, 0} becomes "1:0".
    QStringList madeOrder;
    for (const auto& [num, state] : made)
        madeOrder << QString::number(num) + ':' + QString::number(state);
    // Reads the queue rows without ORDER BY, giving the order the database stores them in, which
    // the churn is meant to scramble.
    const auto natural = [&db] {
        QStringList rows;
        for (const auto& row : db.Db().Exec("SELECT AcsKey, State FROM KEYSSTATE WHERE Driver=:d", {kT1}).rows)
            rows << SqlToText(row[0]) + ':' + SqlToText(row[1]);
        return rows;
    };
    for (const bool repaired : {false, true}) {
        SCOPED_TRACE(repaired ? "numbered by the repair" : "handed out unnumbered");
        // Removing the numbering trigger makes the rows below arrive without a Seq value, as in a
        // half-finished installation.
        db.Db().Exec("DROP TRIGGER KEYSSTATE_SEQSET");
        for (const auto& [num, state] : made) {
            // Removals go behind freed space and creations are queued plainly, so each creation
            // may be stored ahead of the removal made before it.
            if (state == 0)
                db.Db().AddQueueRowBehindFreedSpace("KEYSSTATE", false, kT1, num, state);
            else
                db.AddQueueRow(kT1, num, state);
        }
        // Guards the test itself: if storage order already matched madeOrder the drain check would
        // prove nothing.
        ASSERT_NE(natural(), madeOrder) << "the churn left the rows in the order made";
        if (repaired) {
            ASSERT_TRUE(acs.Reconfigures());
            // After a repair no row may be left unnumbered.
            EXPECT_TRUE(db.Db().Exec("SELECT 1 FROM KEYSSTATE WHERE Seq IS NULL").rows.empty());
        }
        QStringList handed;
        ASSERT_TRUE(DrainInto(acs.obj, kT1, terminal, &handed));
        // Whether numbered or not, the rows must come out in the order they were made, so no
        // creation overtakes its own removal.
        EXPECT_EQ(handed, madeOrder);
        // After the drain, the terminal must hold the same persons a refill gives.
        EXPECT_TRUE(SamePersons(terminal, RefillOf(acs.obj)));
        // The unnumbered pass reinstalls afterwards so the second pass starts from a complete
        // installation before it drops the trigger again.
        if (!repaired)
            ASSERT_TRUE(acs.Reconfigures());
    }
    EXPECT_TRUE(acs.events.empty());
}

// ---- triggers ----

struct TriggerCase {
    // The case name, printed by PrintTo and used as the test's suffix.
    const char* name;
    // The ACS change made against the fixture database after installation.
    std::function<void(TElectraFixture&)> change;
    // Each user listed adds a removal and a creation on both terminals; an empty list means the
    // change must queue nothing.
    std::vector<qint64> renewed;  // the users renewed, in order
};

// Lets gtest print a case by its name instead of dumping the std::function.
void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

// Each terminal's queue holds exactly a renewal (a removal, then a creation)
// of each user of `renewed`, in that order.
::testing::AssertionResult Renewals(const std::vector<TFbQueueRow>& queued, const std::vector<qint64>& renewed) {
    // Builds the exact expected queue: for kT1 then kT2, each user's removal (0) followed by its
    // creation (1); e.g. {kIvanov, kBelova} gives 1:0, 1:1, 6:0, 6:1 per terminal.
    std::vector<TFbQueueRow> expected;
    for (const QString& t : kBoth) {
        for (qint64 num : renewed) {
            expected.push_back({QString::number(num), t, 0});
            expected.push_back({QString::number(num), t, 1});
        }
    }
    std::vector<TFbQueueRow> got = queued;
    // A stable sort by terminal groups each terminal's rows while keeping their queued order, so
    // the comparison checks the order per terminal but not how the two terminals interleave.
    std::stable_sort(got.begin(), got.end(), [](const TFbQueueRow& a, const TFbQueueRow& b) {
        return a.driver < b.driver;
    });
    if (got == expected)
        return ::testing::AssertionSuccess();
    // On mismatch, lists every queued row as terminal/user:state so the difference shows in the
    // failure message.
    auto failure = ::testing::AssertionFailure() << "queued:";
    for (const TFbQueueRow& r : got)
        failure << " " << r.driver.toStdString() << "/" << r.acsKey.toStdString() << ":" << r.state;
    return failure;
}

class ElectraTriggers : public ::testing::TestWithParam<TriggerCase> {};

// With both terminals installed and an empty queue, one change must queue exactly the renewals of
// its case on every terminal.
TEST_P(ElectraTriggers, RenewTheUsersOfWhatChangedOnEveryTerminal) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // Guards that installation itself queued nothing, so every row seen afterwards comes from the
    // change.
    ASSERT_TRUE(db.Queue().empty());

    // The change runs in the harness's own session, so its triggers fire before the queue is read.
    GetParam().change(db);
    EXPECT_TRUE(Renewals(db.Queue(), GetParam().renewed));
    EXPECT_TRUE(acs.events.empty());
}

// One test per TriggerCase; the name generator turns each case's name into the test suffix.
INSTANTIATE_TEST_SUITE_P(
    Changes, ElectraTriggers,
    ::testing::Values(
        TriggerCase{"NewCard", [](auto& db) { db.AddCard(E::kIvanov, "0ABC"); }, {E::kIvanov}},
        TriggerCase{"NewInactiveCard", [](auto& db) { db.AddCard(E::kIvanov, "0ABC", 0); }, {}},
        TriggerCase{"NewActiveCardsWithoutCode",
                    [](auto& db) {
                        // Active cards with an empty or NULL code still renew the user, once per
                        // card inserted, hence kIvanov twice.
                        db.AddCard(E::kIvanov, "");
                        db.AddCard(E::kIvanov, std::nullopt);
                    },
                    {E::kIvanov, E::kIvanov}},
        TriggerCase{"CardCodeChanged", [](auto& db) { db.SetCardCode(E::kIvanov, "1A2B3C", "1A2B3D"); },
                    {E::kIvanov}},
        TriggerCase{"CardCodeCleared", [](auto& db) { db.SetCardCode(E::kIvanov, "1A2B3C", ""); }, {E::kIvanov}},
        TriggerCase{"InactiveCardCodeChanged", [](auto& db) { db.SetCardCode(E::kOrlov, "DEAD", "DEAE"); }, {}},
        TriggerCase{"CardDeactivated", [](auto& db) { db.SetCardActive(E::kIvanov, "1A2B3C", 0); }, {E::kIvanov}},
        TriggerCase{"OneOfTwoCardsDeactivated", [](auto& db) { db.SetCardActive(E::kPetrova, "00AA", 0); },
                    {E::kPetrova}},
        TriggerCase{"CardActivated", [](auto& db) { db.SetCardActive(E::kSidorov, "0CCC", 1); }, {E::kSidorov}},
        TriggerCase{"InactiveCardDeactivatedAgain", [](auto& db) { db.SetCardActive(E::kSidorov, "0CCC", 0); }, {}},
        TriggerCase{"CardDeleted", [](auto& db) { db.DeleteCard(E::kIvanov, "1A2B3C"); }, {E::kIvanov}},
        TriggerCase{"InactiveCardDeleted", [](auto& db) { db.DeleteCard(E::kOrlov, "DEAD"); }, {}},
        TriggerCase{"CardGivenToAnother",
                    [](auto& db) {
                        // Moving a card renews the user who lost it first and then the one who got
                        // it.
                        db.Db().Exec("UPDATE D_OWNERS SET USER_REF=:b WHERE USER_REF=:a", {E::kBelova, E::kIvanov});
                    },
                    {E::kIvanov, E::kBelova}},
        TriggerCase{"UserAdded",
                    [](auto& db) { db.AddUser({20, "Новиков Н.", {}, TestPortrait(209)}); }, {20}},
        TriggerCase{"UserRenamed", [](auto& db) { db.SetUserName(E::kIvanov, "Иванов Иван"); }, {E::kIvanov}},
        TriggerCase{"UserNumberChanged", [](auto& db) { db.Db().Exec("UPDATE USERS SET NUM=30 WHERE NUM=1"); },
                    {E::kIvanov, 30}},
        TriggerCase{"UserWithoutPhotoRenamed", [](auto& db) { db.SetUserName(E::kKozlova, "Козлова"); }, {}},
        TriggerCase{"UserRowWrittenUnchanged",
                    [](auto& db) { db.Db().Exec("UPDATE USERS SET USERNAME=USERNAME, PHOTO=PHOTO"); }, {}},
        TriggerCase{"FirstPhoto", [](auto& db) { db.SetPhoto(E::kKozlova, TestPortrait(210)); }, {E::kKozlova}},
        TriggerCase{"PhotoCleared", [](auto& db) { db.SetPhoto(E::kIvanov, {}); }, {E::kIvanov}},
        TriggerCase{"UserDeleted", [](auto& db) { db.DeleteUser(E::kIvanov); }, {E::kIvanov}},
        TriggerCase{"UserWithoutPhotoDeleted", [](auto& db) { db.DeleteUser(E::kKozlova); }, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Every column the refill reads, from and to NULL as well as between values;
// kIvanov has one active card and a photo.
TEST(ElectraColumnChanges, RenewAChangeFromOrToNullLikeOneBetweenValues) {
    // Each ExpectColumnChanges block walks one column the refill reads through from-NULL, to-NULL,
    // value-to-value and unchanged cases; unchanged cases expect no rows.
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // Returns, per update statement, a setter that binds the value and kIvanov; the statement must
    // be a literal or otherwise outlive the returned lambda, which keeps only the pointer.
    const auto set = [&db](const char* update) {
        return [&db, update](const SqlValue& v) { db.Db().Exec(update, {v, E::kIvanov}); };
    };
    const auto queue = [&db] { return db.Queue(); };
    const qint64 k = E::kIvanov;
    // The rows expected per terminal when a change counts: Ivanov's removal, then his creation.
    const std::vector<std::pair<qint64, int>> renewed = {{k, 0}, {k, 1}};
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"FirstCode", {}, QString("0ABC"), renewed},
                            {"CodeRemoved", QString("0ABC"), {}, renewed},
                            {"CodeReplaced", QString("0ABC"), QString("0ABD"), renewed},
                            {"SameCodeAgain", QString("0ABC"), QString("0ABC"), {}},
                        },
                        set("UPDATE D_OWNERS SET CARD_CODE=:v WHERE USER_REF=:num"), queue);
    // OWNERACTIVE changes: NULL and 0 both count as inactive in these cases, so InactiveFromNull
    // expects no renewal while ActiveToNull does.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"ActiveFromNull", {}, qint64(1), renewed},
                            {"ActiveToNull", qint64(1), {}, renewed},
                            {"Deactivated", qint64(1), qint64(0), renewed},
                            {"Activated", qint64(0), qint64(1), renewed},
                            {"StillActive", qint64(1), qint64(1), {}},
                            {"InactiveFromNull", {}, qint64(0), {}},
                        },
                        set("UPDATE D_OWNERS SET OWNERACTIVE=:v WHERE USER_REF=:num"), queue);
    // Name changes renew the user, including to and from NULL; writing the same name queues
    // nothing.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"NameFromNull", {}, QString("Иванов"), renewed},
                            {"NameToNull", QString("Иванов"), {}, renewed},
                            {"Renamed", QString("Иванов"), QString("Иванов И."), renewed},
                            {"SameName", QString("Иванов"), QString("Иванов"), {}},
                        },
                        set("UPDATE USERS SET USERNAME=:v WHERE NUM=:num"), queue);
    // Two distinct portraits so PhotoReplaced changes the blob while SamePhotoAgain writes
    // identical bytes.
    const QByteArray a = TestPortrait(220), b = TestPortrait(221);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"FirstPhoto", {}, a, renewed},
                            {"PhotoRemoved", a, {}, renewed},
                            {"PhotoReplaced", a, b, renewed},
                            {"SamePhotoAgain", a, a, {}},
                        },
                        set("UPDATE USERS SET PHOTO=:v WHERE NUM=:num"), queue);
}

// ---- after the queue drains ----

using TDrainCase = zv::testing::TDrainCase<TElectraFixture>;

// Step factory that sets the activity of the user's card with the given code; the values are
// captured by copy, so the literal code is only read when the step runs.
std::function<void(TElectraFixture&)> Active(qint64 user, const char* code, int active) {
    return [=](TElectraFixture& db) { db.SetCardActive(user, code, active); };
}

// Step factory that changes a card's code; std::nullopt stands for SQL NULL as the new code.
std::function<void(TElectraFixture&)> Code(qint64 user, const char* from, std::optional<QString> to) {
    return [=](TElectraFixture& db) { db.SetCardCode(user, from, to); };
}

// Step factory running a plain statement in the harness's session.
std::function<void(TElectraFixture&)> Sql(const char* sql) {
    return [=](TElectraFixture& db) { db.Db().Exec(sql); };
}

// The statements in one transaction of the ACS's session.
std::function<void(TElectraFixture&)> InOneTransaction(QStringList statements) {
    // The statement list is captured by copy, so the steps can be built in a static test table.
    return [=](TElectraFixture& db) {
        // InTransaction wraps the statements in the harness's own SQL session, so the triggers see
        // them as one transaction.
        InTransaction(db.Db().Sql(), [&] {
            for (const QString& s : statements)
                db.Db().Exec(s);
        });
    };
}

// Parameterised over TDrainCase: each step names a change, the user it affects and whether that
// user must be on the terminal after the drain.
class ElectraDrain : public ::testing::TestWithParam<TDrainCase> {};

// A terminal filled by a refill, then after each step of the case drained into:
// it holds exactly what a fresh refill of an empty terminal gives.
TEST_P(ElectraDrain, TerminalHoldsWhatARefillGivesAfterEachChange) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    // Only kT1 is registered, so the triggers queue rows for this terminal alone.
    ASSERT_TRUE(acs.Install({kT1}));
    // SyncDriver fills kT1's queue with a full refill before the steps begin draining it.
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

// In each step the last field tells whether the affected user is on the terminal afterwards; e.g.
// "00AA off" keeps Petrova through 00BB, while "00BB off" then leaves her with no active card.
INSTANTIATE_TEST_SUITE_P(
    Changes, ElectraDrain,
    ::testing::Values(
        TDrainCase{"UserAddedInEachOrder",
                   {{"user", [](auto& db) { db.AddUser({20, "Новиков Н.", {}, {}}); }, 20, false},
                    {"then card", [](auto& db) { db.AddCard(20, "0A20"); }, 20, false},
                    {"then photo", [](auto& db) { db.SetPhoto(20, TestPortrait(230)); }, 20, true},
                    {"card first", [](auto& db) { db.AddCard(21, "0A21"); }, 21, false},
                    {"then user with photo", [](auto& db) { db.AddUser({21, "Зуев З.", {}, TestPortrait(231)}); },
                     21, true},
                    {"user with photo", [](auto& db) { db.AddUser({22, "Юдина Ю.", {}, TestPortrait(232)}); }, 22,
                     false},
                    {"then card", [](auto& db) { db.AddCard(22, "0A22"); }, 22, true}}},
        // kPetrova has the active cards 00AA and 00BB; whichever the terminal got, one leaves the other.
        TDrainCase{"DeactivateOneOfTwoCards", {{"00AA off", Active(E::kPetrova, "00AA", 0), E::kPetrova, true},
                                               {"00BB off", Active(E::kPetrova, "00BB", 0), E::kPetrova, false},
                                               {"00AA on", Active(E::kPetrova, "00AA", 1), E::kPetrova, true},
                                               {"00BB on", Active(E::kPetrova, "00BB", 1), E::kPetrova, true}}},
        TDrainCase{"DeleteOneOfTwoCards",
                   {{"00BB deleted", [](auto& db) { db.DeleteCard(E::kPetrova, "00BB"); }, E::kPetrova, true},
                    {"00AA deleted", [](auto& db) { db.DeleteCard(E::kPetrova, "00AA"); }, E::kPetrova, false}}},
        TDrainCase{"BothCardsAtOnce",
                   {{"off", Sql("UPDATE D_OWNERS SET OWNERACTIVE=0 WHERE USER_REF=2"), E::kPetrova, false},
                    {"on", Sql("UPDATE D_OWNERS SET OWNERACTIVE=1 WHERE USER_REF=2"), E::kPetrova, true}}},
        TDrainCase{"LastCardBarredAndBack",
                   {{"off", Active(E::kIvanov, "1A2B3C", 0), E::kIvanov, false},
                    {"on", Active(E::kIvanov, "1A2B3C", 1), E::kIvanov, true},
                    {"NULL", Sql("UPDATE D_OWNERS SET OWNERACTIVE=NULL WHERE USER_REF=1"), E::kIvanov, false},
                    {"from NULL", Active(E::kIvanov, "1A2B3C", 1), E::kIvanov, true},
                    {"deleted", [](auto& db) { db.DeleteCard(E::kIvanov, "1A2B3C"); }, E::kIvanov, false},
                    {"new card", [](auto& db) { db.AddCard(E::kIvanov, "0ABC"); }, E::kIvanov, true}}},
        TDrainCase{"OldCardActivated", {{"on", Active(E::kSidorov, "0CCC", 1), E::kSidorov, true}}},
        // A card without a number is no card: the user is on no terminal with card "0".
        TDrainCase{"CardCodeChangedEmptiedAndSetAgain",
                   {{"changed", Code(E::kIvanov, "1A2B3C", "1A2B3D"), E::kIvanov, true},
                    {"emptied", Code(E::kIvanov, "1A2B3D", ""), E::kIvanov, false},
                    {"set", Code(E::kIvanov, "", "0ABC"), E::kIvanov, true},
                    {"zeros", Code(E::kIvanov, "0ABC", "000"), E::kIvanov, false},
                    {"NULL", Code(E::kIvanov, "000", std::nullopt), E::kIvanov, false},
                    {"a card without code added", [](auto& db) { db.AddCard(E::kBelova, ""); }, E::kBelova, false},
                    {"its code set", Code(E::kBelova, "", "0E0E"), E::kBelova, true}}},
        TDrainCase{"CardGivenToAnother",
                   {{"to Belova", Sql("UPDATE D_OWNERS SET USER_REF=6 WHERE USER_REF=1"), E::kBelova, true},
                    {"Ivanov gone", [](auto&) {}, E::kIvanov, false}}},
        // The cards stay; the user row goes and comes back, apart or in one transaction.
        TDrainCase{"UserRowDeletedAndInsertedAgain",
                   {{"deleted", [](auto& db) { db.DeleteUser(E::kIvanov); }, E::kIvanov, false},
                    {"inserted", Sql("INSERT INTO USERS (NUM, USERNAME, PHOTO) SELECT 1, 'Иванов И.', PHOTO "
                                     "FROM USERS WHERE NUM=2"),
                     E::kIvanov, true},
                    {"both in one transaction",
                     InOneTransaction({"DELETE FROM USERS WHERE NUM=2",
                                       "INSERT INTO USERS (NUM, USERNAME, PHOTO) SELECT 2, 'Петрова-Ли', PHOTO "
                                       "FROM USERS WHERE NUM=1"}),
                     E::kPetrova, true}}},
        TDrainCase{"RenamedAndFaceReplacedInPlace",
                   {{"renamed", [](auto& db) { db.SetUserName(E::kOrlov, "Орлов-Щедрин Ё."); }, E::kOrlov, true},
                    {"face", [](auto& db) { db.SetPhoto(E::kOrlov, TestPortrait(233)); }, E::kOrlov, true}}},
        TDrainCase{"TwoChangesInOneTransaction",
                   {{"renamed, one card off",
                     InOneTransaction({"UPDATE USERS SET USERNAME='Петрова А.' WHERE NUM=2",
                                       "UPDATE D_OWNERS SET OWNERACTIVE=0 WHERE CARD_CODE='00AA'"}),
                     E::kPetrova, true},
                    {"other card off, photo cleared",
                     InOneTransaction({"UPDATE D_OWNERS SET OWNERACTIVE=0 WHERE CARD_CODE='00BB'",
                                       "UPDATE USERS SET PHOTO=NULL WHERE NUM=2"}),
                     E::kPetrova, false}}},
        // A photo change of a barred user must not bring the user back.
        TDrainCase{"BarPhotoChangeUnbar",
                   {{"off", Active(E::kIvanov, "1A2B3C", 0), E::kIvanov, false},
                    {"photo replaced", [](auto& db) { db.SetPhoto(E::kIvanov, TestPortrait(402)); }, E::kIvanov,
                     false},
                    {"on", Active(E::kIvanov, "1A2B3C", 1), E::kIvanov, true}}}),
    [](const auto& i) { return std::string(i.param.name); });

// Two ACS workstations change the same user's rows at once, each in a
// transaction of its own that does not see the other's change.
class ElectraConcurrent : public ::testing::TestWithParam<std::tuple<TConcurrentCase, bool>> {};

// Runs each TConcurrentCase twice, once per commit order, and expects both terminals to match a
// refill either way.
TEST_P(ElectraConcurrent, TerminalsHoldWhatARefillGivesWhateverTheOrderOfCommitsAndDrains) {
    // c is the case, secondCommitsFirst is the gtest::Bool() half of the Combine.
    const auto& [c, secondCommitsFirst] = GetParam();
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // The lambda lets the helper open further database sessions of its own, one per simulated
    // workstation, alongside the harness's session.
    CheckConcurrentChanges(acs.obj, [&db] { return db.Open(); }, c, secondCommitsFirst, kT1, kT2);
    EXPECT_TRUE(acs.events.empty());
}

// Each case lists its two statements and, per user, whether that user is on the terminals
// afterwards; Combine doubles every case with both commit orders.
INSTANTIATE_TEST_SUITE_P(
    Changes, ElectraConcurrent,
    ::testing::Combine(::testing::Values(
        TConcurrentCase{"EachDeactivatesOneOfTwoCards", "UPDATE D_OWNERS SET OWNERACTIVE=0 WHERE CARD_CODE='00AA'",
                        "UPDATE D_OWNERS SET OWNERACTIVE=0 WHERE CARD_CODE='00BB'", {{E::kPetrova, false}}},
        TConcurrentCase{"OneGivesACardAwayTheOtherDeletesTheOther",
                        "UPDATE D_OWNERS SET USER_REF=6 WHERE CARD_CODE='00AA'",
                        "DELETE FROM D_OWNERS WHERE CARD_CODE='00BB'", {{E::kPetrova, false}, {E::kBelova, true}}},
        TConcurrentCase{"OneDeletesTheOnlyCardTheOtherAddsOne", "DELETE FROM D_OWNERS WHERE USER_REF=1",
                        "INSERT INTO D_OWNERS (USER_REF, CARD_CODE, OWNERACTIVE) VALUES (1, '0ABC', 1)",
                        {{E::kIvanov, true}}},
        TConcurrentCase{"OneAddsACardTheOtherAPhoto",
                        "INSERT INTO D_OWNERS (USER_REF, CARD_CODE, OWNERACTIVE) VALUES (4, '0ABC', 1)",
                        "UPDATE USERS SET PHOTO=(SELECT PHOTO FROM USERS WHERE NUM=1) WHERE NUM=4",
                        {{E::kKozlova, true}}}),
                       ::testing::Bool()),
    [](const auto& i) {
        // Suffix "_SecondCommitsFirst" keeps the two commit orders of a case apart in the test
        // names.
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_SecondCommitsFirst" : "");
    });

// ---- a seeded run of random ACS changes ----

// Users 1 to 9 (the seeded ones and a few more), their names, photos (one too
// small to hand out) and cards (codes without a number among them).
qint64 AnyNum(std::mt19937& g) {
    // Uniform over 1 to 9 inclusive, so operations also hit numbers with no user row.
    return std::uniform_int_distribution<qint64>(1, 9)(g);
}

// Picks one element uniformly; v must not be empty, since size() - 1 would wrap around for zero
// elements.
template <class T>
const T& AnyOf(const std::vector<T>& v, std::mt19937& g) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(g)];
}

// Names include letters outside Latin-1, an apostrophe that must survive SQL quoting, and NULL.
SqlValue AnyName(std::mt19937& g) {
    static const std::vector<SqlValue> names = {QString("Иванов И.И."), QString("Ёлкина Щ.Ъ."), QString("O'Neil"),
                                                QString("Петрова А."), SqlValue{}};
    return AnyOf(names, g);
}

SqlValue AnyPhoto(std::mt19937& g) {
    // Portrait 244 is built with 2000 as its size argument; in the GetRec test a size of 2999 is
    // skipped and 3000 handed out, so this photo lies in the skipped range.
    static const std::vector<SqlValue> photos = {TestPortrait(241), TestPortrait(242), TestPortrait(243),
                                                 TestPortrait(244, 2000), SqlValue{}};
    return AnyOf(photos, g);
}

SqlValue AnyCode(std::mt19937& g) {
    // Codes without a number ("", "000"), an unreadable one ("XYZ") and NULL sit beside valid
    // hexadecimal codes.
    static const std::vector<SqlValue> codes = {QString("1A2B3C"), QString("00AA"), QString("BEEF"), QString("0E0E"),
                                                QString(""),       QString("000"),  QString("XYZ"),  SqlValue{}};
    return AnyOf(codes, g);
}

SqlValue AnyActive(std::mt19937& g) {
    // 1 appears three times, so three of five draws give an active card, one inactive, one NULL.
    static const std::vector<SqlValue> active = {qint64(1), qint64(1), qint64(1), qint64(0), SqlValue{}};
    return AnyOf(active, g);
}

using TOp = TRandomOp<TElectraFixture>;

// Wraps a parameterised statement as a named random operation; values is called on every run, so
// each run draws fresh parameters from the generator.
TOp SqlOp(const char* name, const char* sql, std::function<std::vector<SqlValue>(std::mt19937&)> values) {
    return {name, [=](TElectraFixture& db, std::mt19937& g) { db.Db().Exec(sql, values(g)); }};
}

const std::vector<TOp>& RandomOps() {
    // The table is built once; each operation's braced parameter list is evaluated left to right,
    // so the draw order, and with it a seeded run, is reproducible.
    static const std::vector<TOp> ops = {
        SqlOp("user added", "INSERT INTO USERS (NUM, USERNAME, PHOTO) VALUES (:n, :name, :photo)",
              [](auto& g) { return std::vector<SqlValue>{AnyNum(g), AnyName(g), AnyPhoto(g)}; }),
        SqlOp("user deleted", "DELETE FROM USERS WHERE NUM=:n",
              [](auto& g) { return std::vector<SqlValue>{AnyNum(g)}; }),
        SqlOp("user renamed", "UPDATE USERS SET USERNAME=:name WHERE NUM=:n",
              [](auto& g) { return std::vector<SqlValue>{AnyName(g), AnyNum(g)}; }),
        SqlOp("photo set", "UPDATE USERS SET PHOTO=:photo WHERE NUM=:n",
              [](auto& g) { return std::vector<SqlValue>{AnyPhoto(g), AnyNum(g)}; }),
        SqlOp("user number changed", "UPDATE USERS SET NUM=:m WHERE NUM=:n",
              [](auto& g) { return std::vector<SqlValue>{AnyNum(g), AnyNum(g)}; }),
        SqlOp("card added", "INSERT INTO D_OWNERS (USER_REF, CARD_CODE, OWNERACTIVE) VALUES (:n, :code, :a)",
              [](auto& g) { return std::vector<SqlValue>{AnyNum(g), AnyCode(g), AnyActive(g)}; }),
        SqlOp("card deleted", "DELETE FROM D_OWNERS WHERE USER_REF=:n ROWS 1",
              [](auto& g) { return std::vector<SqlValue>{AnyNum(g)}; }),
        SqlOp("card activity", "UPDATE D_OWNERS SET OWNERACTIVE=:a WHERE USER_REF=:n ROWS 1",
              [](auto& g) { return std::vector<SqlValue>{AnyActive(g), AnyNum(g)}; }),
        SqlOp("card code changed", "UPDATE D_OWNERS SET CARD_CODE=:code WHERE USER_REF=:n ROWS 1",
              [](auto& g) { return std::vector<SqlValue>{AnyCode(g), AnyNum(g)}; }),
        SqlOp("card given to another", "UPDATE D_OWNERS SET USER_REF=:m WHERE USER_REF=:n ROWS 1",
              [](auto& g) { return std::vector<SqlValue>{AnyNum(g), AnyNum(g)}; }),
        {"user row deleted and inserted again",
         [](TElectraFixture& db, std::mt19937& g) {
             // Both draws happen before the early return, so this operation always takes two
             // values from the generator whether or not the user exists.
             const qint64 num = AnyNum(g);
             const SqlValue name = AnyName(g);
             // Keeps the current photo so the row can be recreated with it.
             const SqlResult was = db.Db().Exec("SELECT PHOTO FROM USERS WHERE NUM=:n", {num});
             if (was.rows.empty())
                 return;
             // Delete and insert in one transaction, so the triggers see the user go and come back
             // within one commit.
             InTransaction(db.Db().Sql(), [&] {
                 db.Db().Exec("DELETE FROM USERS WHERE NUM=:n", {num});
                 db.Db().Exec("INSERT INTO USERS (NUM, USERNAME, PHOTO) VALUES (:n, :name, :photo)",
                              {num, name, was.rows[0][0]});
             });
         }},
        {"card activity and a rename in one transaction",
         [](TElectraFixture& db, std::mt19937& g) {
             // Draws active, number, name, number in this order before the transaction, keeping
             // the sequence fixed for a seed.
             const std::vector<SqlValue> card = {AnyActive(g), AnyNum(g)}, user = {AnyName(g), AnyNum(g)};
             InTransaction(db.Db().Sql(), [&] {
                 // ROWS 1 limits the update to one card of the user, as in the single card
                 // operations.
                 db.Db().Exec("UPDATE D_OWNERS SET OWNERACTIVE=:a WHERE USER_REF=:n ROWS 1", card);
                 db.Db().Exec("UPDATE USERS SET USERNAME=:name WHERE NUM=:n", user);
             });
         }},
    };
    return ops;
}

// After every change of a seeded run the drained terminal holds what a refill
// gives. Unreadable card codes are skipped, and reported, alike in both.
TEST(ElectraRandom, TerminalHoldsWhatARefillGivesAfterEveryChange) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    // Seed 29 and 300 changes; the same seed reproduces the same run.
    const TRandomRunResult r = RunRandomChanges(acs.obj, kT1, db, RandomOps(), 29, 300);
    ExpectNoDifferences(r, 200);
    for (const TErrorEvent& e : acs.events)
        EXPECT_EQ(e.code, kAcsSkipCode) << e.text.toStdString();
}

// An earlier version's trigger set is noticed and replaced: a trigger of ours
// missing, one of an earlier version's beside it.
TEST(ElectraInstall, ReplacesATriggerSetOfAnEarlierVersion) {
    // Installs, then leaves one of the current triggers missing and an extra UPDCARD trigger
    // beside the rest.
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Db().Exec("DROP TRIGGER RENEWCARD");
    // UPDCARD queues only a removal, and only when the old code is non-empty and differs;
    // old.CARD_CODE<>NULL is unknown in SQL, so it queues nothing when a code becomes NULL.
    db.Db().Exec(
        "CREATE OR ALTER TRIGGER UPDCARD\n"
        "ACTIVE AFTER UPDATE ON D_OWNERS AS\n"
        "BEGIN\n"
        "if ((old.CARD_CODE<>'') and (old.CARD_CODE<>new.CARD_CODE)) THEN\n"
        "BEGIN\n"
        "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
        "SELECT new.USER_REF, IP, 0 FROM DRIVER;\n"
        "END\n"
        "END");
    // Reconfiguring must notice the mismatched trigger set and leave exactly kTriggers, with
    // UPDCARD gone.
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(db.Db().Triggers(), kTriggers);
    // Clearing the code to NULL is the change the old trigger missed; the replaced set must queue
    // a removal and a creation.
    db.SetCardCode(E::kIvanov, "1A2B3C", std::nullopt);
    EXPECT_EQ(db.Queue(), QueueRows(E::kIvanov, {0, 1}, {kT1}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- ProcessGetRec ----

TEST(ElectraGetRec, HandsOutTheUserNameAndTheCardCodeInDecimalOrW66Form) {
    // One card per case: the card-number form, the stored code (nullopt for NULL) and the
    // identifier expected.
    struct Case {
        std::uint8_t wig;
        std::optional<QString> code;
        const char* expected;
    };
    // Worked values: hex 1A2B3C is 1715004 decimal in form 1, padded to 16 hex digits in form 4; "
    // ff " is trimmed to 255; 16 F's read as a signed 64-bit number give -1 in form 0; form 3
    // gives "0001" as 1.
    const Case cases[] = {
        {1, "1A2B3C", "1715004"},
        {4, "1A2B3C", "00000000001A2B3C"},
        {1, " ff ", "255"},
        {0, "FFFFFFFFFFFFFFFF", "-1"},
        {4, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"},
        {3, "0001", "1"},
    };
    // Seeded users are not needed here, so the fixture starts without them.
    ZV_FIXTURE_DB(db, TElectraFixture, false);
    TAcsHarness acs = Acs(db);
    // With no terminal registered, the triggers queue nothing, and the test queues each row by
    // hand.
    ASSERT_TRUE(acs.Install());  // no terminal registered: the triggers queue nothing
    qint64 num = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + c.code.value_or("NULL").toStdString());
        // ++num gives each case a fresh user from 101 upward, with a distinct name and portrait,
        // so no case sees another's rows.
        const TElectraUser u{++num, "Щукина Ё.Ъ. " + QString::number(num), {{c.code}}, TestPortrait(int(num))};
        db.AddUser(u);
        db.AddQueueRow(kT1, num);
        // The form is switched before Take, so the identifier of the row just queued is produced
        // in this case's form.
        acs.obj.SetWigType(c.wig);
        // Take must hand out user number, name, the identifier in the case's form and the photo.
        EXPECT_TRUE(HandedOut(acs.Take(kT1), QString::number(num), u.userName, c.expected, u.photo));
    }
    // Each Take consumed its row, so nothing is left queued.
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// A card without a number (no code, blanks, zeros) is no card: card number 0
// would reach the controller. The user is skipped unless another active card
// has a number; a code that is no hexadecimal number of 64 bits is reported
// when it leaves the user without one.
TEST(ElectraGetRec, TakesTheFirstActiveCardWithANumberAndSkipsAUserWithoutOne) {
    // The user's card codes in insertion order, the identifier expected (nullptr when the user is
    // skipped) and whether the skip is reported.
    struct Case {
        std::vector<std::optional<QString>> codes;
        const char* card;  // nullptr: skipped
        bool reported;
    };
    // "XYZ" is no hexadecimal number and the 17-digit code exceeds 64 bits, so both are reported
    // when they leave the user without a card; with BEEF beside them the user gets 48879 and
    // nothing is reported.
    const Case cases[] = {
        {{""}, nullptr, false},
        {{"   "}, nullptr, false},
        {{std::nullopt}, nullptr, false},
        {{"0"}, nullptr, false},
        {{" 0000 "}, nullptr, false},
        {{"XYZ"}, nullptr, true},
        {{"12345678901234567"}, nullptr, true},
        {{"", "BEEF"}, "48879", false},
        {{"XYZ", "00", "BEEF"}, "48879", false},
    };
    ZV_FIXTURE_DB(db, TElectraFixture, false);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    qint64 num = 100;
    std::size_t reports = 0;
    for (const Case& c : cases) {
        // The trace shows the first code and how many more follow it.
        SCOPED_TRACE(c.codes.front().value_or("NULL").toStdString() + " and " +
                     std::to_string(c.codes.size() - 1) + " more");
        TElectraUser u{++num, "Щукина Ё.Ъ.", {}, TestPortrait(int(num))};
        for (const auto& code : c.codes)
            u.cards.push_back({code});
        db.AddUser(u);
        db.AddQueueRow(kT1, num);
        if (c.card) {
            EXPECT_TRUE(HandedOut(acs.Take(kT1), QString::number(num), u.userName, c.card, u.photo));
        } else {
            // A skipped user is expected with state -2, and its row is removed from the queue
            // rather than left to block it.
            EXPECT_EQ(acs.Get(kT1).state, -2);
            EXPECT_TRUE(db.Queue().empty());
        }
        // Adds 1 for a reported case, so the count must grow by exactly one per reported case and
        // not at all otherwise.
        reports += c.reported;
        EXPECT_EQ(acs.events.size(), reports);
    }
    // Every report raised here carries the skip code.
    for (const TErrorEvent& e : acs.events)
        EXPECT_EQ(e.code, kAcsSkipCode);
}

TEST(ElectraGetRec, PrefersTheActiveCardSkipsWhatCannotBeHandedOutAndKeepsRemovals) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    // Install without terminals queues nothing, and an empty queue is expected to give state -1.
    EXPECT_EQ(acs.Get(kT1).state, -1);

    // The replaced card stands first in the table; the active one goes out.
    db.AddQueueRow(kT1, E::kOrlov);
    // Orlov's inactive card DEAD stands first; Take must pass it and hand out the active card, hex
    // BEEF, that is 48879.
    const TRec orlov = acs.Take(kT1);
    EXPECT_EQ(orlov.state, 1);
    EXPECT_EQ(orlov.identifier, QString::number(0xBEEF));
    EXPECT_EQ(orlov.shortFio, "Орлов Ё.Щ.");
    // Only deactivated cards, no card, no photo, no user: nothing to hand out.
    for (qint64 num : {E::kSidorov, E::kBelova, E::kKozlova, qint64{4242}}) {
        db.AddQueueRow(kT1, num);
        EXPECT_EQ(acs.Get(kT1).state, -2) << num;
        EXPECT_TRUE(db.Queue().empty()) << "the skipped row is removed";
    }
    // With the second TestPortrait argument at 2999 Kozlova is skipped, at 3000 handed out; either
    // way the row leaves the queue.
    for (int size : {2999, 3000}) {
        db.SetPhoto(E::kKozlova, TestPortrait(size, size));
        db.AddQueueRow(kT1, E::kKozlova);
        EXPECT_EQ(acs.Take(kT1).state, size < 3000 ? -2 : 1) << size;
        EXPECT_TRUE(db.Queue().empty());
    }

    db.AddQueueRow(kT1, E::kIvanov, 0);
    // Get of a removal returns it with state 0 and the user number as acsKey.
    const TRec removal = acs.Get(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(E::kIvanov));
    // A removal is not consumed by Get; only ProcessDelRec with success removes it.
    EXPECT_EQ(db.Queue().size(), 1u) << "a removal stays until it was applied";
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// ---- terminals and refills ----

TEST(ElectraQueue, SyncQueuesEveryActiveCardOfAUserWithPhotoAndDelDriverTakesItsRows) {
    // Both terminals installed; kT1 gets a pending removal, then is refilled twice to show a
    // refill keeps removals and adds no duplicates.
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // AddDriver on an address already listed is expected to succeed.
    EXPECT_TRUE(acs.obj.AddDriver(kT1)) << "an address listed already is no failure";
    // The apostrophe in the name checks that UpdDriver quotes the value.
    EXPECT_TRUE(acs.obj.UpdDriver({kT2, "Вход О'Нил"}));
    db.AddQueueRow(kT1, E::kSidorov, 0);  // a pending removal, kept by a refill

    // The expected kT1 queue: the pending removal plus a creation per active card of a user with a
    // photo, Petrova twice for her two cards.
    std::vector<TFbQueueRow> expected = QueueRows(E::kSidorov, {0}, {kT1});
    for (qint64 num : {E::kIvanov, E::kPetrova, E::kPetrova, E::kOrlov})
        expected.push_back({QString::number(num), kT1, 1});
    // Sorted comparison, because the refill's order is not under test here.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.Queue(kT1)), Sorted(expected)) << "after SyncDriver " << i + 1;
    }
    ASSERT_TRUE(acs.obj.SyncDriver(kT2));

    // Deleting kT1 takes its queue rows and its DRIVER row, but leaves kT2's refill untouched.
    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_TRUE(db.Queue(kT1).empty());
    EXPECT_EQ(db.Queue(kT2).size(), std::size_t{E::kQualifying});
    // Drivers lists each terminal as "address=name", here only kT2 with its updated name.
    EXPECT_EQ(acs.Drivers(), QStringList{kT2 + "=Вход О'Нил"});
    EXPECT_TRUE(acs.events.empty());
}

// ---- photo and name changes: after the queue drains, the terminal holds what a refill gives ----

struct TPhotoDrainCase {
    // The case name, printed by PrintTo and used as the test suffix.
    const char* name;
    // Changes applied one by one, the queue being drained after each.
    std::vector<std::function<void(TElectraFixture&)>> steps;
};

// Prints a case by name, as for TriggerCase.
void PrintTo(const TPhotoDrainCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised over TPhotoDrainCase; unlike ElectraDrain, a step names no user, and
// CheckDrainChanges compares the whole terminal with a refill.
class ElectraPhotoDrain : public ::testing::TestWithParam<TPhotoDrainCase> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the users, cards,
// names and photos a refill of an empty terminal gives.
TEST_P(ElectraPhotoDrain, TerminalHoldsWhatARefillGives) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    // The refill must be in the queue before the first change so drains start from a full
    // terminal.
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainChanges(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

// Covers photo changes of users a refill leaves out (only an inactive card) or gives a replaced
// card, a photo removed and restored, and a rename of a user with two cards.
INSTANTIATE_TEST_SUITE_P(
    Changes, ElectraPhotoDrain,
    ::testing::Values(
        TPhotoDrainCase{"NewPhotoOfUserWithOnlyAnInactiveCard",
                   {[](auto& db) { db.SetPhoto(E::kSidorov, TestPortrait(61)); }}},
        TPhotoDrainCase{"NewPhotoOfUserWithAReplacedCard", {[](auto& db) { db.SetPhoto(E::kOrlov, TestPortrait(62)); }}},
        TPhotoDrainCase{"PhotoRemovedAndBack",
                   {[](auto& db) { db.SetPhoto(E::kIvanov, {}); },
                    [](auto& db) { db.SetPhoto(E::kIvanov, TestPortrait(63)); }}},
        TPhotoDrainCase{"UserWithTwoCardsRenamed", {[](auto& db) { db.SetUserName(E::kPetrova, "Петрова-Ли А."); }}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
