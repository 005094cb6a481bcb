// The Era driver against a real Firebird server, on its two databases: service
// objects in both, what the key trigger (main) and the photo triggers (photo
// database) queue, the move of photo changes into the main queue, and what
// ProcessGetRec hands out.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "EraFixture.h"

#include <functional>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using E = TEraFixture;

TAcsHarness Acs(TEraFixture& db, std::uint8_t wig = 1) {
    return TAcsHarness(TFdDriverType::FdEra, LoginOf(db.Main(), db.Photo().Database()), wig);
}

// The terminal rows of a database as "IP=Name" ("IP=NULL" for a name never set).
QStringList Terminals(TFbFixtureDb& db) {
    QStringList list;
    for (const auto& row : db.Exec("SELECT \"IP\", \"Name\" FROM \"_Driver\" ORDER BY \"IP\"").rows)
        list << SqlToText(row[0]) + '=' + (SqlIsNull(row[1]) ? QString("NULL") : SqlToText(row[1]));
    return list;
}

TEST(EraInstall, InstallsInBothDatabasesAsksAgainForAMissingTriggerAndClearsBoth) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(E::kQualifying));
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Main().Triggers(),
              (QStringList{"AddCard", "DelCard", "DelDrv", "InsCard", "UpdUsr", "_KeysState_SeqSet"}));
    EXPECT_EQ(db.Photo().Triggers(), (QStringList{"AddPhoto", "DelDrv", "DelPhoto", "_KeysState_SeqSet"}));
    for (const char* trigger : {"AddCard", "DelCard", "InsCard"})
        EXPECT_EQ(db.Main().TriggerTable(trigger), "FB_KEY") << trigger;
    EXPECT_EQ(db.Main().TriggerTable("UpdUsr"), "FB_USR");
    EXPECT_EQ(db.Photo().TriggerTable("AddPhoto"), "UPH");
    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()}) {
        EXPECT_TRUE(d->TableExists("_Driver"));
        EXPECT_EQ(d->ColumnType("_KeysState", "AcsKey"), "BIGINT");
    }
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    db.AddPhotoQueueRow(kT1, E::kIvanov, 0);
    const auto mainRows = db.MainQueue();
    ASSERT_EQ(mainRows.size(), std::size_t{E::kQualifying});
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.MainQueue(), mainRows) << "a second installation keeps the rows";
    EXPECT_EQ(db.PhotoQueue().size(), 1u);

    // Only the photo database lacks a trigger (its own or its queue's numbering
    // one): installation is asked for again.
    for (const char* trigger : {"DelDrv", "_KeysState_SeqSet"}) {
        SCOPED_TRACE(trigger);
        db.Photo().Exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(trigger));
        ASSERT_TRUE(acs.Connect(&msg, &need));
        EXPECT_TRUE(need);
        ASSERT_TRUE(acs.obj.BDConfig());
        EXPECT_EQ(db.Photo().Triggers(), (QStringList{"AddPhoto", "DelDrv", "DelPhoto", "_KeysState_SeqSet"}));
    }

    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(acs.obj.BDClear());
    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()}) {
        EXPECT_TRUE(d->Triggers().isEmpty());
        EXPECT_FALSE(d->TableExists("_Driver"));
        EXPECT_FALSE(d->TableExists("_KeysState"));
    }
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

TEST(EraTerminals, KeepBothTerminalTablesAlikeAndDeleteTheQueuesOfBoth) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    EXPECT_EQ(Terminals(db.Photo()), (QStringList{kT1 + "=NULL", kT2 + "=NULL"}));

    // A terminal the main database lists and the photo database lost is written there again.
    db.Photo().Exec("DELETE FROM \"_Driver\" WHERE \"IP\"=:ip", {kT1});
    EXPECT_TRUE(acs.obj.AddDriver(kT1));
    EXPECT_TRUE(acs.obj.AddDriver(kT1));
    EXPECT_EQ(Terminals(db.Photo()), (QStringList{kT1 + "=NULL", kT2 + "=NULL"}));

    EXPECT_TRUE(acs.obj.UpdDriver({kT1, "Вход О'Нил"}));
    EXPECT_EQ(acs.Drivers(), (QStringList{kT1 + "=Вход О'Нил", kT2 + "="}));
    EXPECT_EQ(Terminals(db.Photo()), (QStringList{kT1 + "=NULL", kT2 + "=NULL"})) << "names live in the main one";

    for (const QString& t : kBoth) {
        db.AddMainQueueRow(t, E::kIvanov);
        db.AddPhotoQueueRow(t, E::kPetr);
    }
    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_EQ(acs.Drivers(), QStringList{kT2 + "="});
    EXPECT_EQ(Terminals(db.Photo()), QStringList{kT2 + "=NULL"});
    EXPECT_EQ(db.MainQueue(), QueueRows(E::kIvanov, {1}, {kT2}));
    EXPECT_EQ(db.PhotoQueue(), QueueRows(E::kPetr, {1}, {kT2}));
    EXPECT_FALSE(acs.obj.AddDriver(""));
    EXPECT_FALSE(acs.obj.DelDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

// ---- triggers ----

struct TriggerCase {
    const char* name;
    std::function<void(TEraFixture&)> change;
    std::vector<TFbQueueRow> main;
    std::vector<TFbQueueRow> photo;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

class EraTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(EraTriggers, QueueKeyChangesInTheMainAndPhotoChangesInThePhotoDatabase) {
    const TriggerCase& c = GetParam();
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    c.change(db);
    EXPECT_EQ(Sorted(db.MainQueue()), Sorted(c.main));
    EXPECT_EQ(Sorted(db.PhotoQueue()), Sorted(c.photo));
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EraTriggers,
    ::testing::Values(
        TriggerCase{"KeyGetsOwner", [](auto& db) { db.SetKeyOwner(E::kFreeKey, E::kNoPhoto); },
                    QueueRows(E::kNoPhoto, {1}, kBoth), {}},
        TriggerCase{"OnlyKeyLosesOwner", [](auto& db) { db.SetKeyOwner(255, 0); },
                    QueueRows(E::kIvanov, {0}, kBoth), {}},
        // Another usable key stays with the owner: renewed, with that key.
        TriggerCase{"OneOfTwoKeysLosesOwner", [](auto& db) { db.SetKeyOwner(1002, 0); },
                    QueueRows(E::kPetr, {1}, kBoth), {}},
        TriggerCase{"KeyActiveAgain",
                    [](auto& db) {
                        db.SetKeyState(1002, 2, 0);
                        db.SetKeyState(1002, 1, 0);
                    },
                    QueueRows(E::kPetr, {1, 1}, kBoth), {}},
        TriggerCase{"KeyBlocked", [](auto& db) { db.SetKeyState(255, 1, 1); }, QueueRows(E::kIvanov, {0}, kBoth), {}},
        TriggerCase{"BlockedKeyOfNobody", [](auto& db) { db.SetKeyState(E::kFreeKey, 1, 1); }, {}, {}},
        TriggerCase{"KeyOfABarredPersonBlocked", [](auto& db) { db.SetKeyState(1005, 2, 1); }, {}, {}},
        TriggerCase{"UsableKeyAdded", [](auto& db) { db.AddKey(E::kBlocked, {2001}); },
                    QueueRows(E::kBlocked, {1}, kBoth), {}},
        TriggerCase{"SecondKeyAdded", [](auto& db) { db.AddKey(E::kIvanov, {2002}); },
                    QueueRows(E::kIvanov, {1}, kBoth), {}},
        TriggerCase{"UnusableKeyAdded",
                    [](auto& db) {
                        db.AddKey(E::kIvanov, {2003, 1, 1});
                        db.AddKey(E::kIvanov, {2004, 2});
                        db.AddKey(E::kIvanov, {2005, 1, 0, 2});
                        db.AddKey(0, {2006});
                    },
                    {}, {}},
        TriggerCase{"LastKeyDeleted", [](auto& db) { db.Main().Exec("DELETE FROM FB_KEY WHERE ID=255"); },
                    QueueRows(E::kIvanov, {0}, kBoth), {}},
        TriggerCase{"OneOfTwoKeysDeleted", [](auto& db) { db.Main().Exec("DELETE FROM FB_KEY WHERE ID=1002"); },
                    QueueRows(E::kPetr, {1}, kBoth), {}},
        TriggerCase{"UnusableKeyDeleted",
                    [](auto& db) { db.Main().Exec("DELETE FROM FB_KEY WHERE ID IN (1005, 9001)"); }, {}, {}},
        TriggerCase{"MadeGuest", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET GUEST=1 WHERE ID=1"); },
                    QueueRows(E::kIvanov, {0}, kBoth), {}},
        TriggerCase{"NoLongerGuest", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET GUEST=0 WHERE ID=3"); },
                    QueueRows(E::kGuest, {1}, kBoth), {}},
        TriggerCase{"ExpiresToday", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET EXPD=CURRENT_DATE WHERE ID=1"); },
                    QueueRows(E::kIvanov, {0}, kBoth), {}},
        TriggerCase{"ExpiryMovedAhead",
                    [](auto& db) {
                        db.Main().Exec("UPDATE FB_USR SET EXPD=DATEADD(1 DAY TO CURRENT_DATE) WHERE ID=5");
                    },
                    QueueRows(E::kExpired, {1}, kBoth), {}},
        TriggerCase{"PersonDeleted", [](auto& db) { db.Main().Exec("DELETE FROM FB_USR WHERE ID IN (1, 3)"); },
                    QueueRows(E::kIvanov, {0}, kBoth), {}},
        TriggerCase{"PassOfPersonWithoutUsableKey",
                    [](auto& db) { db.Main().Exec("UPDATE FB_USR SET GUEST=1, EXPD='2020-01-01' WHERE ID IN (4, 8)"); },
                    {}, {}},
        TriggerCase{"Renamed", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET LNAME='Петров' WHERE ID=1"); }, {}, {}},
        TriggerCase{"PhotoAdded", [](auto& db) { db.AddPhoto(E::kNoPhoto, TestPortrait(320)); }, {},
                    QueueRows(E::kNoPhoto, {1}, kBoth)},
        TriggerCase{"PhotoDeleted", [](auto& db) { db.DeletePhoto(E::kIvanov); }, {},
                    QueueRows(E::kIvanov, {0}, kBoth)},
        TriggerCase{"PhotoReplaced", [](auto& db) { db.UpdatePhoto(E::kIvanov, TestPortrait(321)); }, {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// The owner and the state of kIvanov's only key 255, from and to NULL as well
// as between values.
TEST(EraColumnChanges, QueueAChangeFromOrToNullLikeOneBetweenValues) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    const auto set = [&db](const char* update) {
        return [&db, update](const SqlValue& v) { db.Main().Exec(update, {v}); };
    };
    const auto queue = [&db] { return db.MainQueue(); };
    const qint64 k = E::kIvanov, other = E::kNoPhoto;
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"OwnerFromNull", {}, k, {{k, 1}}},
                            {"OwnerToNull", k, {}, {{k, 0}}},
                            {"OwnerToNobody", k, qint64(0), {{k, 0}}},
                            {"OwnerToAnother", k, other, {{k, 0}, {other, 1}}},
                            {"SameOwnerAgain", k, k, {}},
                        },
                        set("UPDATE FB_KEY SET GUID=:v WHERE ID=255"), queue);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"ActiveFromNull", {}, qint64(1), {{k, 1}}},
                            {"ActiveAgain", qint64(2), qint64(1), {{k, 1}}},
                            {"ActiveToNull", qint64(1), {}, {{k, 0}}},
                            {"Deactivated", qint64(1), qint64(2), {{k, 0}}},
                            {"StillInactive", qint64(2), {}, {}},
                            {"StillActive", qint64(1), qint64(1), {}},
                        },
                        set("UPDATE FB_KEY SET DN=:v WHERE ID=255"), queue);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"BlockedFromNull", {}, qint64(1), {}},
                            {"UnblockedFromNull", {}, qint64(0), {{k, 1}}},
                            {"BlockToNull", qint64(0), {}, {{k, 0}}},
                            {"Blocked", qint64(0), qint64(1), {{k, 0}}},
                            {"Unblocked", qint64(1), qint64(0), {{k, 1}}},
                            {"StillUnblocked", qint64(0), qint64(0), {}},
                        },
                        set("UPDATE FB_KEY SET FBLOCK=:v WHERE ID=255"), queue);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"CardFromNull", {}, qint64(1), {{k, 1}}},
                            {"NoCardAnyMore", qint64(1), qint64(2), {{k, 0}}},
                            {"TypeToNull", qint64(1), {}, {{k, 0}}},
                        },
                        set("UPDATE FB_KEY SET TIP=:v WHERE ID=255"), queue);
    // The pass's own columns, with the key usable again.
    db.Main().Exec("UPDATE FB_KEY SET GUID=1, DN=1, FBLOCK=0, TIP=1 WHERE ID=255");
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"MadeGuest", qint64(0), qint64(1), {{k, 0}}},
                            {"NoLongerGuest", qint64(1), qint64(0), {{k, 1}}},
                            {"GuestToNull", qint64(0), {}, {{k, 0}}},
                            {"GuestFromNull", {}, qint64(0), {{k, 1}}},
                            {"GuestFromNullToGuest", {}, qint64(1), {}},
                            {"StillNoGuest", qint64(0), qint64(0), {}},
                        },
                        set("UPDATE FB_USR SET GUEST=:v WHERE ID=1"), queue);
    const QString past = "2020-01-01", none = "1900-01-01",
                  ahead = QDate::currentDate().addYears(1).toString(Qt::ISODate);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"Expired", {}, past, {{k, 0}}},
                            {"ExpiredFromAhead", ahead, past, {{k, 0}}},
                            {"NoExpiryAgain", past, {}, {{k, 1}}},
                            {"MovedAhead", past, ahead, {{k, 1}}},
                            {"NoExpiryByItsDate", past, none, {{k, 1}}},
                            {"StillValid", none, ahead, {}},
                            {"StillExpired", past, QString("2021-06-30"), {}},
                        },
                        set("UPDATE FB_USR SET EXPD=CAST(:v AS DATE) WHERE ID=1"), queue);
}

// ---- after the queue drains ----

using TDrainCase = zv::testing::TDrainCase<TEraFixture>;

// Sets one column of the key with ID `key`.
std::function<void(TEraFixture&)> SetKey(const char* column, qint64 key, SqlValue v) {
    return [=](TEraFixture& db) {
        db.Main().Exec(QString("UPDATE FB_KEY SET %1=:v WHERE ID=:id").arg(column), {v, key});
    };
}

std::function<void(TEraFixture&)> AddKey(qint64 owner, TEraKey key) {
    return [=](TEraFixture& db) { db.AddKey(owner, key); };
}

std::function<void(TEraFixture&)> MainSql(const char* sql) {
    return [=](TEraFixture& db) { db.Main().Exec(sql); };
}

class EraDrain : public ::testing::TestWithParam<TDrainCase> {};

// A terminal filled by a refill, then after each step of the case drained into:
// it holds exactly what a fresh refill of an empty terminal gives.
TEST_P(EraDrain, TerminalHoldsWhatARefillGivesAfterEachChange) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EraDrain,
    ::testing::Values(
        // kPetr holds keys 1002 and 1003; whichever the terminal got, blocking one leaves the other.
        TDrainCase{"BlockOneOfTwoKeys", {{"block 1002", SetKey("FBLOCK", 1002, qint64(1)), E::kPetr, true},
                                         {"block 1003", SetKey("FBLOCK", 1003, qint64(1)), E::kPetr, false},
                                         {"unblock 1002", SetKey("FBLOCK", 1002, qint64(0)), E::kPetr, true}}},
        TDrainCase{"DeactivateOneOfTwoKeys", {{"1003 inactive", SetKey("DN", 1003, qint64(2)), E::kPetr, true},
                                              {"1002 to nobody", SetKey("GUID", 1002, qint64(0)), E::kPetr, false},
                                              {"1003 active", SetKey("DN", 1003, qint64(1)), E::kPetr, true}}},
        TDrainCase{"BothKeysAtOnce",
                   {{"blocked", MainSql("UPDATE FB_KEY SET FBLOCK=1 WHERE GUID=2"), E::kPetr, false},
                    {"unblocked", MainSql("UPDATE FB_KEY SET FBLOCK=0 WHERE GUID=2"), E::kPetr,
                     true}}},
        TDrainCase{"LastKeyBarredAndBack", {{"blocked", SetKey("FBLOCK", 255, qint64(1)), E::kIvanov, false},
                                            {"unblocked", SetKey("FBLOCK", 255, qint64(0)), E::kIvanov, true},
                                            {"deactivated", SetKey("DN", 255, qint64(2)), E::kIvanov, false},
                                            {"reactivated", SetKey("DN", 255, qint64(1)), E::kIvanov, true},
                                            {"no card", SetKey("TIP", 255, qint64(2)), E::kIvanov, false},
                                            {"a card", SetKey("TIP", 255, qint64(1)), E::kIvanov, true}}},
        TDrainCase{"Nulls", {{"block NULL", SetKey("FBLOCK", 255, SqlValue()), E::kIvanov, false},
                             {"block 0", SetKey("FBLOCK", 255, qint64(0)), E::kIvanov, true},
                             {"active NULL", SetKey("DN", 255, SqlValue()), E::kIvanov, false},
                             {"active 1", SetKey("DN", 255, qint64(1)), E::kIvanov, true},
                             {"type NULL", SetKey("TIP", 255, SqlValue()), E::kIvanov, false},
                             {"owner NULL", SetKey("GUID", 255, SqlValue()), E::kIvanov, false},
                             {"type 1", SetKey("TIP", 255, qint64(1)), E::kIvanov, false},
                             {"owner back", SetKey("GUID", 255, E::kIvanov), E::kIvanov, true}}},
        TDrainCase{"BlockedPersonsKeyUnblocked",
                   {{"unblocked", SetKey("FBLOCK", 1005, qint64(0)), E::kBlocked, true}}},
        TDrainCase{"KeysDeletedAndAdded",
                   {{"1002 deleted", MainSql("DELETE FROM FB_KEY WHERE ID=1002"), E::kPetr, true},
                    {"1003 deleted", MainSql("DELETE FROM FB_KEY WHERE ID=1003"), E::kPetr, false},
                    {"blocked key added", AddKey(E::kPetr, {2001, 1, 1}), E::kPetr, false},
                    {"usable key added", AddKey(E::kPetr, {2002}), E::kPetr, true},
                    {"second key added", AddKey(E::kPetr, {1}), E::kPetr, true},
                    {"a person's only usable key added", AddKey(E::kBlocked, {2003}), E::kBlocked, true},
                    {"all keys deleted at once", MainSql("DELETE FROM FB_KEY WHERE GUID=2"), E::kPetr, false}}},
        TDrainCase{"GuestFlag",
                   {{"guest", MainSql("UPDATE FB_USR SET GUEST=1 WHERE ID=1"), E::kIvanov, false},
                    {"guest NULL", MainSql("UPDATE FB_USR SET GUEST=NULL WHERE ID=1"), E::kIvanov, false},
                    {"no guest", MainSql("UPDATE FB_USR SET GUEST=0 WHERE ID=1"), E::kIvanov, true},
                    {"a guest no more", MainSql("UPDATE FB_USR SET GUEST=0 WHERE ID=3"), E::kGuest, true}}},
        TDrainCase{"ExpiryPastAndBack",
                   {{"expired", MainSql("UPDATE FB_USR SET EXPD='2020-01-01' WHERE ID=2"), E::kPetr, false},
                    {"ahead", MainSql("UPDATE FB_USR SET EXPD=DATEADD(1 YEAR TO CURRENT_DATE) WHERE ID=2"), E::kPetr,
                     true},
                    {"today", MainSql("UPDATE FB_USR SET EXPD=CURRENT_DATE WHERE ID=2"), E::kPetr, false},
                    {"no date", MainSql("UPDATE FB_USR SET EXPD=NULL WHERE ID=2"), E::kPetr, true},
                    {"an expired pass renewed", MainSql("UPDATE FB_USR SET EXPD='1900-01-01' WHERE ID=5"), E::kExpired,
                     true}}},
        TDrainCase{"PersonDeleted", {{"deleted", MainSql("DELETE FROM FB_USR WHERE ID=1"), E::kIvanov, false}}},
        // A photo change of a person whose pass expired must not bring the person back.
        TDrainCase{"ExpiredPhotoChangeRenewed",
                   {{"expired", MainSql("UPDATE FB_USR SET EXPD='2020-01-01' WHERE ID=1"), E::kIvanov, false},
                    {"photo replaced",
                     [](TEraFixture& db) {
                         db.DeletePhoto(E::kIvanov);
                         db.AddPhoto(E::kIvanov, TestPortrait(402));
                     },
                     E::kIvanov, false},
                    {"renewed", MainSql("UPDATE FB_USR SET EXPD=NULL WHERE ID=1"), E::kIvanov, true}}},
        // A photo change of a barred person must not bring the person back.
        TDrainCase{"BarPhotoChangeUnbar",
                   {{"blocked", SetKey("FBLOCK", 255, qint64(1)), E::kIvanov, false},
                    {"photo replaced",
                     [](TEraFixture& db) {
                         db.DeletePhoto(E::kIvanov);
                         db.AddPhoto(E::kIvanov, TestPortrait(401));
                     },
                     E::kIvanov, false},
                    {"unblocked", SetKey("FBLOCK", 255, qint64(0)), E::kIvanov, true}}}),
    [](const auto& i) { return std::string(i.param.name); });

// An earlier version's key trigger, which knew nothing of blocked keys, is
// noticed and replaced.
TEST(EraInstall, RenewsAKeyTriggerOfAnEarlierVersion) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Main().Exec(
        "CREATE or ALTER TRIGGER \"AddCard\" ACTIVE\n"
        "AFTER UPDATE ON \"FB_KEY\" AS\n"
        "DECLARE VARIABLE Cards int;\n"
        "BEGIN\n"
        "Cards=(SELECT COUNT(*) FROM \"FB_KEY\" WHERE GUID=old.GUID and old.dn=1 and dn=1);\n"
        "if (Cards=0 and old.GUID>0 and new.GUID=0 and new.id<>0 and new.FBLOCK=0 and new.TIP=1 and new.DN=1) then\n"
        "BEGIN\n"
        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
        "SELECT old.GUID, IP, 0 FROM \"_Driver\";\n"
        "END\n"
        "END");
    db.SetKeyState(255, 1, 1);
    EXPECT_TRUE(db.MainQueue().empty()) << "the earlier trigger queues nothing for a block";
    db.SetKeyState(255, 1, 0);

    EXPECT_TRUE(acs.Reconfigures());
    db.SetKeyState(255, 1, 1);
    EXPECT_EQ(db.MainQueue(), QueueRows(E::kIvanov, {0}, {kT1}));
    EXPECT_TRUE(acs.events.empty());
}

// An installation of an earlier version lacks the triggers of inserted and
// deleted keys and of the pass: each is asked for and added.
TEST(EraInstall, AddsTheKeyAndPassTriggersAnEarlierVersionLacked) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const QStringList all = db.Main().Triggers();
    for (const char* trigger : {"InsCard", "DelCard", "UpdUsr"}) {
        SCOPED_TRACE(trigger);
        db.Main().Exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(trigger));
        EXPECT_TRUE(acs.Reconfigures());
        EXPECT_EQ(db.Main().Triggers(), all);
    }
    db.Main().Exec("DELETE FROM FB_KEY WHERE ID=255");
    EXPECT_EQ(db.MainQueue(), QueueRows(E::kIvanov, {0}, {kT1}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- ProcessGetRec ----

TEST(EraGetRec, HandsOutShortNameKeyInWiegandFormAndPhotoOfThePhotoDatabase) {
    struct Case {
        std::uint8_t wig;
        qint64 key;
        QString last, first, middle;
        QString shortFio, card;
    };
    const Case cases[] = {
        {1, 255, "Иванов", "Иван", "Ильич", "Иванов И.", "255"},
        {4, 255, "Иванов", "", "Ильич", "Иванов", "00000000000000FF"},
        {0, 4294967296, "", "Пётр", "Сергеевич", "Пётр С.", "4294967296"},
        {4, 4294967296, "", "Пётр", "", "Пётр", "0000000100000000"},
        {2, 1, "", "", "Карлович", " К.", "1"},
    };
    ZV_FIXTURE_DB(db, TEraFixture, false);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());  // no terminal registered: the triggers queue nothing
    qint64 id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + std::to_string(c.key));
        const TEraPerson p{.id = ++id, .lastName = c.last, .firstName = c.first, .middleName = c.middle,
                           .keys = {{c.key}}, .photo = TestPortrait(int(id))};
        db.AddPerson(p);
        db.AddMainQueueRow(kT1, id);
        acs.obj.SetWigType(c.wig);
        EXPECT_TRUE(HandedOut(acs.Take(kT1), QString::number(id), c.shortFio, c.card, p.photo));
        db.Main().Exec("DELETE FROM FB_KEY");  // key IDs repeat between cases
    }
    EXPECT_TRUE(db.MainQueue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(EraGetRec, MovesTheTerminalsPhotoQueueOnceItsMainQueueIsEmpty) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    EXPECT_EQ(acs.Get(kT1).state, -1) << "both queues empty";

    db.AddPhotoQueueRow(kT1, E::kIvanov, 0);
    db.AddPhotoQueueRow(kT1, E::kIvanov, 1);
    db.AddPhotoQueueRow(kT2, E::kPetr, 1);
    db.AddMainQueueRow(kT1, E::kPetr, 1);

    // The main queue goes first.
    const TRec first = acs.Take(kT1);
    EXPECT_EQ(first.state, 1);
    EXPECT_EQ(first.acsKey, QString::number(E::kPetr));
    EXPECT_EQ(db.PhotoQueue().size(), 3u);

    EXPECT_EQ(acs.Get(kT1).state, -1) << "the call that moves hands out nothing";
    EXPECT_EQ(db.MainQueue(), (std::vector<TFbQueueRow>{{"1", kT1, 0}, {"1", kT1, 1}}));
    EXPECT_EQ(db.PhotoQueue(), QueueRows(E::kPetr, {1}, {kT2})) << "the other terminal's rows stay";

    const TRec removal = acs.Take(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(E::kIvanov));
    const TRec addition = acs.Take(kT1);
    EXPECT_EQ(addition.state, 1);
    EXPECT_EQ(addition.portret, E::SeedPersons()[0].photo);
    EXPECT_EQ(acs.Get(kT1).state, -1);
    EXPECT_TRUE(db.MainQueue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(EraGetRec, SkipsPersonsThatNoLongerQualifyOrLackAPhoto) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());

    // Guest, no usable key, key blocked since it was queued, pass expired, no
    // photo, unknown.
    db.SetKeyState(1007, 1, 1);
    for (qint64 key : {E::kGuest, E::kBlocked, E::kNoExpiry, E::kExpired, E::kNoPhoto, E::kNotCard, qint64{4242}}) {
        db.AddMainQueueRow(kT1, key);
        const TRec r = acs.Get(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, -2) << key;
        EXPECT_TRUE(db.MainQueue().empty()) << key;
    }

    for (int size : {2999, 3000}) {
        db.UpdatePhoto(E::kIvanov, TestPortrait(size, size));
        db.AddMainQueueRow(kT1, E::kIvanov);
        EXPECT_EQ(acs.Take(kT1).state, size < 3000 ? -2 : 1) << size;
        EXPECT_TRUE(db.MainQueue().empty());
    }
    EXPECT_TRUE(acs.events.empty());

    // A state no trigger writes is skipped and reported.
    db.AddMainQueueRow(kT1, E::kIvanov, 7);
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.MainQueue().empty());
    EXPECT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
}

// Queues an earlier version made in both databases are upgraded with their
// rows; photo changes reach the main queue in the order queued, however the
// photo database reuses the space of rows gone before.
TEST(EraQueue, UpgradesBothQueuesAndMovesPhotoChangesInTheirOrder) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()})
        d->Exec(QStringList{
            "CREATE TABLE \"_KeysState\" (\"AcsKey\" bigint, \"Driver\" varchar(15), \"State\" smallint)",
            "CREATE TABLE \"_Driver\" (\"IP\" varchar(15) PRIMARY KEY, \"Name\" varchar(50))"});
    db.AddMainQueueRow(kT1, E::kPetr, 0);
    db.AddPhotoQueueRow(kT1, E::kNoPhoto, 0);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Reconfigures());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));

    db.Photo().AddQueueRowBehindFreedSpace("\"_KeysState\"", true, kT1, E::kIvanov, 0);
    db.AddPhotoQueueRow(kT1, E::kIvanov, 1);
    EXPECT_EQ(acs.Drain(kT1), QStringList({"2:0", "7:0", "1:0", "1:1"}));
    EXPECT_TRUE(acs.events.empty());
}

TEST(EraQueue, SyncEmptiesBothQueuesOfTheTerminalAndQueuesEveryQualifyingKey) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    db.AddMainQueueRow(kT1, E::kGuest, 0);   // pending removals stay
    db.AddPhotoQueueRow(kT1, E::kPetr, 0);
    db.AddPhotoQueueRow(kT1, E::kPetr, 1);
    db.AddPhotoQueueRow(kT2, E::kPetr, 1);

    std::vector<TFbQueueRow> expected = QueueRows(E::kGuest, {0}, {kT1});
    for (qint64 key : {E::kIvanov, E::kPetr, E::kPetr, E::kNoExpiry, E::kNoPhoto})
        expected.push_back({QString::number(key), kT1, 1});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.MainQueue()), Sorted(expected)) << "after SyncDriver " << i + 1;
        EXPECT_EQ(Sorted(db.PhotoQueue()),
                  Sorted({{QString::number(E::kPetr), kT1, 0}, {QString::number(E::kPetr), kT2, 1}}));
    }
    EXPECT_FALSE(acs.obj.SyncDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
