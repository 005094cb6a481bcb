// The Electra-AC driver against a real Firebird server, on a database of SQL
// dialect 1 reached without a character set, as the kind connects: what its
// triggers queue when users, photos and cards change, and what ProcessGetRec
// hands out.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "ElectraFixture.h"

#include <functional>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using E = TElectraFixture;

TAcsHarness Acs(TElectraFixture& db, std::uint8_t wig = 1) {
    return TAcsHarness(TFdDriverType::FdElectra, LoginOf(db.Db()), wig);
}

// With the queue's own, which numbers its rows.
const QStringList kTriggers = {"ACTCARD",          "ADDCARD", "DELDRV",  "DELPHOTO",
                               "KEYSSTATE_SEQSET", "UPDCARD", "UPDPHOTO"};

TEST(ElectraInstall, InstallsOnceRenewsTriggersAndClearsEverything) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    ASSERT_EQ(SqlToInt64(db.Db().Exec("SELECT MON$SQL_DIALECT FROM MON$DATABASE").rows.at(0).at(0)), 1);
    TAcsHarness acs = Acs(db);
    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(E::kQualifying));
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Db().Triggers(), kTriggers);
    EXPECT_EQ(db.Db().TriggerTable("DELPHOTO"), "USERS");
    EXPECT_EQ(db.Db().TriggerTable("UPDCARD"), "D_OWNERS");
    EXPECT_EQ(db.Db().ColumnType("KEYSSTATE", "ACSKEY"), "INTEGER");
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue();
    ASSERT_EQ(queued.size(), std::size_t{E::kQualifying});
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Queue(), queued);
    EXPECT_EQ(db.Db().Triggers(), kTriggers);

    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db.Db().Triggers().isEmpty());
    EXPECT_FALSE(db.Db().TableExists("DRIVER"));
    EXPECT_FALSE(db.Db().TableExists("KEYSSTATE"));
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// A queue an earlier version made in the dialect-1 database is upgraded with
// its rows, which go first; changes after it come out in the order queued,
// however the database reuses the space of rows gone before.
TEST(ElectraQueue, UpgradesAnEarlierQueueAndKeepsTheOrderOfChanges) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    db.Db().Exec(QStringList{"CREATE TABLE KEYSSTATE (AcsKey integer, Driver varchar(15), State smallint)",
                             "CREATE TABLE DRIVER (IP varchar(15) PRIMARY KEY, Name varchar(50))"});
    db.AddQueueRow(kT1, E::kPetrova, 0);
    db.AddQueueRow(kT1, E::kSidorov, 0);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Reconfigures());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));

    db.Db().AddQueueRowBehindFreedSpace("KEYSSTATE", false, kT1, E::kOrlov, 0);
    db.SetPhoto(E::kIvanov, TestPortrait(77, 4000));  // removes and creates Ivanov
    QStringList handed = acs.Drain(kT1);
    ASSERT_EQ(handed.size(), 5) << handed.join(' ').toStdString();
    QStringList earlier = handed.mid(0, 2);
    earlier.sort();
    EXPECT_EQ(earlier, QStringList({"2:0", "3:0"}));
    EXPECT_EQ(handed.mid(2), QStringList({"5:0", "1:0", "1:1"}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- triggers ----

struct TriggerCase {
    const char* name;
    std::function<void(TElectraFixture&)> change;
    std::vector<TFbQueueRow> queued;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<TFbQueueRow> Concat(std::vector<TFbQueueRow> a, const std::vector<TFbQueueRow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ElectraTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(ElectraTriggers, QueueWhatChangedForEveryTerminal) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    ASSERT_TRUE(db.Queue().empty());

    GetParam().change(db);
    EXPECT_EQ(Sorted(db.Queue()), Sorted(GetParam().queued));
    // A removal and an addition of one change reach each terminal in that order.
    for (const QString& t : kBoth) {
        std::vector<int> states;
        for (const TFbQueueRow& r : db.Queue(t))
            states.push_back(r.state);
        EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << t.toStdString();
    }
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ElectraTriggers,
    ::testing::Values(
        TriggerCase{"NewCard", [](auto& db) { db.AddCard(E::kIvanov, "0ABC"); },
                    QueueRows(E::kIvanov, {1}, kBoth)},
        TriggerCase{"NewInactiveCard", [](auto& db) { db.AddCard(E::kIvanov, "0ABC", 0); },
                    QueueRows(E::kIvanov, {1}, kBoth)},
        // Active cards without a code: the user is renewed, as a refill would hand out card "0".
        TriggerCase{"NewCardWithoutCode",
                    [](auto& db) {
                        db.AddCard(E::kIvanov, "");
                        db.AddCard(E::kIvanov, std::nullopt);
                    },
                    QueueRows(E::kIvanov, {1, 1}, kBoth)},
        TriggerCase{"NewInactiveCardWithoutCode", [](auto& db) { db.AddCard(E::kIvanov, "", 0); }, {}},
        TriggerCase{"CardCodeChanged", [](auto& db) { db.SetCardCode(E::kIvanov, "1A2B3C", "1A2B3D"); },
                    QueueRows(E::kIvanov, {0, 1}, kBoth)},
        TriggerCase{"CardCodeCleared", [](auto& db) { db.SetCardCode(E::kIvanov, "1A2B3C", ""); },
                    QueueRows(E::kIvanov, {0}, kBoth)},
        TriggerCase{"CardCodeFirstSet",
                    [](auto& db) {
                        db.AddCard(E::kBelova, "");
                        db.SetCardCode(E::kBelova, "", "0E0E");
                    },
                    QueueRows(E::kBelova, {1, 1}, kBoth)},
        TriggerCase{"CardDeactivated", [](auto& db) { db.SetCardActive(E::kIvanov, "1A2B3C", 0); },
                    QueueRows(E::kIvanov, {0}, kBoth)},
        TriggerCase{"OneOfTwoCardsDeactivated", [](auto& db) { db.SetCardActive(E::kPetrova, "00AA", 0); },
                    QueueRows(E::kPetrova, {1}, kBoth)},
        TriggerCase{"CardActivated", [](auto& db) { db.SetCardActive(E::kSidorov, "0CCC", 1); },
                    QueueRows(E::kSidorov, {1}, kBoth)},
        TriggerCase{"InactiveCardDeactivatedAgain", [](auto& db) { db.SetCardActive(E::kSidorov, "0CCC", 0); }, {}},
        TriggerCase{"CardDeleted", [](auto& db) { db.DeleteCard(E::kIvanov, "1A2B3C"); },
                    QueueRows(E::kIvanov, {0}, kBoth)},
        TriggerCase{"InactiveCardDeleted", [](auto& db) { db.DeleteCard(E::kOrlov, "DEAD"); }, {}},
        TriggerCase{"CardGivenToAnother",
                    [](auto& db) { db.Db().Exec("UPDATE D_OWNERS SET USER_REF=:b WHERE USER_REF=:a", {E::kBelova,
                                                                                                   E::kIvanov}); },
                    Concat(QueueRows(E::kIvanov, {0}, kBoth), QueueRows(E::kBelova, {1}, kBoth))},
        TriggerCase{"UserRenamed", [](auto& db) { db.SetUserName(E::kIvanov, "Иванов Иван"); },
                    QueueRows(E::kIvanov, {0, 1}, kBoth)},
        TriggerCase{"UserWithoutPhotoRenamed", [](auto& db) { db.SetUserName(E::kKozlova, "Козлова"); }, {}},
        TriggerCase{"FirstPhoto", [](auto& db) { db.SetPhoto(E::kKozlova, TestPortrait(210)); },
                    QueueRows(E::kKozlova, {1}, kBoth)},
        TriggerCase{"PhotoCleared", [](auto& db) { db.SetPhoto(E::kIvanov, {}); },
                    QueueRows(E::kIvanov, {0}, kBoth)},
        TriggerCase{"UserDeleted", [](auto& db) { db.DeleteUser(E::kIvanov); },
                    QueueRows(E::kIvanov, {0}, kBoth)},
        TriggerCase{"UserWithoutPhotoDeleted", [](auto& db) { db.DeleteUser(E::kKozlova); }, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Every watched column, from and to NULL as well as between values; kIvanov
// has one card and a photo.
TEST(ElectraColumnChanges, QueueAChangeFromOrToNullLikeOneBetweenValues) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    const auto set = [&db](const char* update) {
        return [&db, update](const SqlValue& v) { db.Db().Exec(update, {v, E::kIvanov}); };
    };
    const auto queue = [&db] { return db.Queue(); };
    const qint64 k = E::kIvanov;
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"FirstCode", {}, QString("0ABC"), {{k, 1}}},
                            {"CodeRemoved", QString("0ABC"), {}, {{k, 0}}},
                            {"CodeReplaced", QString("0ABC"), QString("0ABD"), {{k, 0}, {k, 1}}},
                            {"SameCodeAgain", QString("0ABC"), QString("0ABC"), {}},
                        },
                        set("UPDATE D_OWNERS SET CARD_CODE=:v WHERE USER_REF=:num"), queue);
    // Any update of a user with a photo renews the user.
    const QByteArray a = TestPortrait(220), b = TestPortrait(221);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"FirstPhoto", {}, a, {{k, 1}}},
                            {"PhotoRemoved", a, {}, {{k, 0}}},
                            {"PhotoReplaced", a, b, {{k, 0}, {k, 1}}},
                            {"SamePhotoAgain", a, a, {{k, 0}, {k, 1}}},
                        },
                        set("UPDATE USERS SET PHOTO=:v WHERE NUM=:num"), queue);
}

// The card activity of kIvanov's only card, from and to NULL as well as between values.
TEST(ElectraColumnChanges, QueueAnActivityChangeFromOrToNullLikeOneBetweenValues) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    const qint64 k = E::kIvanov;
    ExpectColumnChanges(
        acs, kBoth,
        {
            {"ActiveFromNull", {}, qint64(1), {{k, 1}}},
            {"ActiveToNull", qint64(1), {}, {{k, 0}}},
            {"Deactivated", qint64(1), qint64(0), {{k, 0}}},
            {"Activated", qint64(0), qint64(1), {{k, 1}}},
            {"StillActive", qint64(1), qint64(1), {}},
            {"InactiveFromNull", {}, qint64(0), {}},
        },
        [&db](const SqlValue& v) { db.Db().Exec("UPDATE D_OWNERS SET OWNERACTIVE=:v WHERE USER_REF=1", {v}); },
        [&db] { return db.Queue(); });
}

// ---- after the queue drains ----

using TDrainCase = zv::testing::TDrainCase<TElectraFixture>;

std::function<void(TElectraFixture&)> Active(qint64 user, const char* code, int active) {
    return [=](TElectraFixture& db) { db.SetCardActive(user, code, active); };
}

std::function<void(TElectraFixture&)> Sql(const char* sql) {
    return [=](TElectraFixture& db) { db.Db().Exec(sql); };
}

class ElectraDrain : public ::testing::TestWithParam<TDrainCase> {};

// A terminal filled by a refill, then after each step of the case drained into:
// it holds exactly what a fresh refill of an empty terminal gives.
TEST_P(ElectraDrain, TerminalHoldsWhatARefillGivesAfterEachChange) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ElectraDrain,
    ::testing::Values(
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
        TDrainCase{"ActiveCardsWithoutCode",
                   {{"empty code", [](auto& db) { db.AddCard(E::kBelova, ""); }, E::kBelova, true},
                    {"deleted", Sql("DELETE FROM D_OWNERS WHERE USER_REF=6"), E::kBelova, false},
                    {"NULL code", [](auto& db) { db.AddCard(E::kBelova, std::nullopt); }, E::kBelova, true}}},
        TDrainCase{"CardGivenToAnother",
                   {{"to Belova", Sql("UPDATE D_OWNERS SET USER_REF=6 WHERE USER_REF=1"), E::kBelova, true},
                    {"Ivanov gone", [](auto&) {}, E::kIvanov, false}}},
        // A photo change of a barred user must not bring the user back.
        TDrainCase{"BarPhotoChangeUnbar",
                   {{"off", Active(E::kIvanov, "1A2B3C", 0), E::kIvanov, false},
                    {"photo replaced", [](auto& db) { db.SetPhoto(E::kIvanov, TestPortrait(402)); }, E::kIvanov,
                     false},
                    {"on", Active(E::kIvanov, "1A2B3C", 1), E::kIvanov, true}}}),
    [](const auto& i) { return std::string(i.param.name); });

// An earlier version's trigger set, which knew nothing of card activity, is
// noticed and replaced: a card trigger of other text, the activity trigger missing.
TEST(ElectraInstall, RenewsATriggerSetOfAnEarlierVersion) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const QString earlierUpdCard =
        "CREATE OR ALTER TRIGGER UPDCARD\n"
        "ACTIVE AFTER UPDATE ON D_OWNERS AS\n"
        "BEGIN\n"
        "if ((old.CARD_CODE<>'') and (old.CARD_CODE<>new.CARD_CODE)) THEN\n"
        "BEGIN\n"
        "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
        "SELECT new.USER_REF, IP, 0 FROM DRIVER;\n"
        "END\n"
        "if ( (new.CARD_CODE<>'')and (old.CARD_CODE<>new.CARD_CODE)) THEN\n"
        "BEGIN\n"
        "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
        "SELECT new.USER_REF, IP, 1 FROM DRIVER;\n"
        "END\n"
        "END";
    db.Db().Exec(earlierUpdCard);
    EXPECT_TRUE(acs.Reconfigures()) << "a trigger of other text";
    db.SetCardCode(E::kIvanov, "1A2B3C", std::nullopt);
    EXPECT_EQ(db.Queue(), QueueRows(E::kIvanov, {0}, {kT1})) << "a code cleared to NULL is noticed again";

    db.Db().Exec("DROP TRIGGER ACTCARD");
    EXPECT_TRUE(acs.Reconfigures()) << "a trigger missing";
    db.SetCardActive(E::kPetrova, "00AA", 0);
    EXPECT_EQ(db.Queue(), Concat(QueueRows(E::kIvanov, {0}, {kT1}), QueueRows(E::kPetrova, {1}, {kT1})));
    EXPECT_TRUE(acs.events.empty());
}

// ---- ProcessGetRec ----

TEST(ElectraGetRec, HandsOutTheUserNameAndTheCardCodeInDecimalOrW66Form) {
    struct Case {
        std::uint8_t wig;
        std::optional<QString> code;
        const char* expected;
    };
    const Case cases[] = {
        {1, "1A2B3C", "1715004"},
        {4, "1A2B3C", "00000000001A2B3C"},
        {1, " ff ", "255"},
        {0, "FFFFFFFFFFFFFFFF", "-1"},
        {4, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"},
        // A card code that is missing or no hexadecimal number is still a number.
        {2, "", "0"},
        {3, "XYZ", "0"},
        {4, std::nullopt, "0000000000000000"},
    };
    ZV_FIXTURE_DB(db, TElectraFixture, false);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());  // no terminal registered: the triggers queue nothing
    qint64 num = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + c.code.value_or("NULL").toStdString());
        const TElectraUser u{++num, "Щукина Ё.Ъ. " + QString::number(num), {{c.code}}, TestPortrait(int(num))};
        db.AddUser(u);
        db.AddQueueRow(kT1, num);
        acs.obj.SetWigType(c.wig);
        EXPECT_TRUE(HandedOut(acs.Take(kT1), QString::number(num), u.userName, c.expected, u.photo));
    }
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(ElectraGetRec, PrefersTheActiveCardSkipsWhatCannotBeHandedOutAndKeepsRemovals) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    EXPECT_EQ(acs.Get(kT1).state, -1);

    // The replaced card stands first in the table; the active one goes out.
    db.AddQueueRow(kT1, E::kOrlov);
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
    for (int size : {2999, 3000}) {
        db.SetPhoto(E::kKozlova, TestPortrait(size, size));
        db.AddQueueRow(kT1, E::kKozlova);
        EXPECT_EQ(acs.Take(kT1).state, size < 3000 ? -2 : 1) << size;
        EXPECT_TRUE(db.Queue().empty());
    }

    db.AddQueueRow(kT1, E::kIvanov, 0);
    const TRec removal = acs.Get(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(E::kIvanov));
    EXPECT_EQ(db.Queue().size(), 1u) << "a removal stays until it was applied";
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// ---- terminals and refills ----

TEST(ElectraQueue, SyncQueuesEveryActiveCardOfAUserWithPhotoAndDelDriverTakesItsRows) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    EXPECT_TRUE(acs.obj.AddDriver(kT1)) << "an address listed already is no failure";
    EXPECT_TRUE(acs.obj.UpdDriver({kT2, "Вход О'Нил"}));
    db.AddQueueRow(kT1, E::kSidorov, 0);  // a pending removal, kept by a refill

    std::vector<TFbQueueRow> expected = QueueRows(E::kSidorov, {0}, {kT1});
    for (qint64 num : {E::kIvanov, E::kPetrova, E::kPetrova, E::kOrlov})
        expected.push_back({QString::number(num), kT1, 1});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.Queue(kT1)), Sorted(expected)) << "after SyncDriver " << i + 1;
    }
    ASSERT_TRUE(acs.obj.SyncDriver(kT2));

    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_TRUE(db.Queue(kT1).empty());
    EXPECT_EQ(db.Queue(kT2).size(), std::size_t{E::kQualifying});
    EXPECT_EQ(acs.Drivers(), QStringList{kT2 + "=Вход О'Нил"});
    EXPECT_TRUE(acs.events.empty());
}

// ---- photo and name changes: after the queue drains, the terminal holds what a refill gives ----

struct TPhotoDrainCase {
    const char* name;
    std::vector<std::function<void(TElectraFixture&)>> steps;
};

void PrintTo(const TPhotoDrainCase& c, std::ostream* os) {
    *os << c.name;
}

class ElectraPhotoDrain : public ::testing::TestWithParam<TPhotoDrainCase> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the users, cards,
// names and photos a refill of an empty terminal gives.
TEST_P(ElectraPhotoDrain, TerminalHoldsWhatARefillGives) {
    ZV_FIXTURE_DB(db, TElectraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainChanges(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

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
