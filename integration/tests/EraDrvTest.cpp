// The Era driver against a real Firebird server, on its two databases: service
// objects in both, what the person and key triggers (main) and the photo
// trigger (photo database) queue, that a drained terminal then holds what a
// refill gives (one change at a time, concurrent ACS transactions, a seeded
// random run), the move of photo changes into the main queue, and what
// ProcessGetRec hands out.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "EraFixture.h"

#include <functional>
#include <random>
#include <tuple>

using namespace zv;
using namespace zv::testing;

namespace {

// Two terminal addresses used across the tests; Terminals() and Drivers() show them as the IP part
// of "IP=Name", and queue rows name them in their Driver column.
const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
// Install(kBoth) registers both terminals, and Renewed() expects one removal and one creation on
// each of them.
const QStringList kBoth = {kT1, kT2};
using E = TEraFixture;

// With each queue's own, which numbers its rows.
const QStringList kMainTriggers = {"DelDrv", "RenewKey", "RenewUsr", "_KeysState_SeqSet"};
// The photo database gets no key or person trigger, only RenewPhoto on UPH. Both lists are in
// ascending order, and the copy that adds ACS_OWN in DropsACopyOfOursInEitherDatabase is sorted
// the same way before it is compared with Triggers().
const QStringList kPhotoTriggers = {"DelDrv", "RenewPhoto", "_KeysState_SeqSet"};

// One harness for the Era driver, whose login names the main database and carries the photo
// database's name as well. `wig` goes to the harness at construction; EraGetRec changes it per
// case through SetWigType instead.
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

// Connect before installation reports the count of qualifying persons and asks for configuration.
// BDConfig installs triggers and tables in both databases, and a later Connect stops asking. A
// second BDConfig keeps the queued rows, dropping a photo-side trigger makes Connect ask again,
// and BDClear can run twice and leaves both databases bare.
TEST(EraInstall, InstallsInBothDatabasesAsksAgainForAMissingTriggerAndClearsBoth) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    // The message carries E::kQualifying, the same count that a SyncDriver of one terminal later
    // turns into main-queue rows (see the size check below).
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(E::kQualifying));
    EXPECT_TRUE(need);

    // BDConfig must create _Driver and _KeysState in both databases, with AcsKey as BIGINT in
    // each, and put each renewal trigger on its own table (FB_KEY, FB_USR in main, UPH in photo).
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Main().Triggers(), kMainTriggers);
    EXPECT_EQ(db.Photo().Triggers(), kPhotoTriggers);
    EXPECT_EQ(db.Main().TriggerTable("RenewKey"), "FB_KEY");
    EXPECT_EQ(db.Main().TriggerTable("RenewUsr"), "FB_USR");
    EXPECT_EQ(db.Photo().TriggerTable("RenewPhoto"), "UPH");
    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()}) {
        EXPECT_TRUE(d->TableExists("_Driver"));
        EXPECT_EQ(d->ColumnType("_KeysState", "AcsKey"), "BIGINT");
    }
    // Once installed, the same Connect call no longer sets `need`.
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    // SyncDriver fills the main queue for the newly added terminal. The photo row added next lets
    // the re-installation check cover both queues at once.
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    db.AddPhotoQueueRow(kT1, E::kIvanov, 0);
    const auto mainRows = db.MainQueue();
    ASSERT_EQ(mainRows.size(), std::size_t{E::kQualifying});
    // Running the installation over an installed schema must not drop or empty either queue: the
    // main rows compare equal and the single photo row is still there.
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.MainQueue(), mainRows) << "a second installation keeps the rows";
    EXPECT_EQ(db.PhotoQueue().size(), 1u);

    // Only the photo database lacks a trigger (its own or its queue's numbering
    // one): installation is asked for again.
    for (const char* trigger : {"DelDrv", "_KeysState_SeqSet"}) {
        // Each trigger is dropped on its own, so Connect must notice either one; BDConfig must
        // then restore the full photo set, not just the trigger dropped.
        SCOPED_TRACE(trigger);
        db.Photo().Exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(trigger));
        ASSERT_TRUE(acs.Connect(&msg, &need));
        EXPECT_TRUE(need);
        ASSERT_TRUE(acs.obj.BDConfig());
        EXPECT_EQ(db.Photo().Triggers(), kPhotoTriggers);
    }

    // The second BDClear runs on databases that are already cleared and must still return true.
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(acs.obj.BDClear());
    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()}) {
        EXPECT_TRUE(d->Triggers().isEmpty());
        EXPECT_FALSE(d->TableExists("_Driver"));
        EXPECT_FALSE(d->TableExists("_KeysState"));
    }
    // After clearing, Connect asks for configuration again, as on a fresh database.
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    // gtest evaluates the streamed message only when the expectation fails, so front() is reached
    // only when the list is not empty.
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// Terminals are kept in both _Driver tables: a row lost from the photo side is written again,
// names are kept only in the main database, and DelDriver deletes the terminal's queued rows from
// both queues. Empty IPs are refused.
TEST(EraTerminals, KeepBothTerminalTablesAlikeAndDeleteTheQueuesOfBoth) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // Install writes both terminals into the photo database with no name, shown as NULL by
    // Terminals().
    EXPECT_EQ(Terminals(db.Photo()), (QStringList{kT1 + "=NULL", kT2 + "=NULL"}));

    // A terminal the main database lists and the photo database lost is written there again.
    db.Photo().Exec("DELETE FROM \"_Driver\" WHERE \"IP\"=:ip", {kT1});
    // AddDriver of a terminal the main database already lists still succeeds and writes the photo
    // row back. The second call checks that repeating it neither fails nor duplicates the row.
    EXPECT_TRUE(acs.obj.AddDriver(kT1));
    EXPECT_TRUE(acs.obj.AddDriver(kT1));
    EXPECT_EQ(Terminals(db.Photo()), (QStringList{kT1 + "=NULL", kT2 + "=NULL"}));

    // The name carries an apostrophe and non-ASCII text. Drivers() reads the main database and
    // shows an unset name as empty, while the photo table keeps NULL for both terminals.
    EXPECT_TRUE(acs.obj.UpdDriver({kT1, "Вход О'Нил"}));
    EXPECT_EQ(acs.Drivers(), (QStringList{kT1 + "=Вход О'Нил", kT2 + "="}));
    EXPECT_EQ(Terminals(db.Photo()), (QStringList{kT1 + "=NULL", kT2 + "=NULL"})) << "names live in the main one";

    // One row per terminal in each queue, so the deletion must take kT1's rows from both queues
    // and leave kT2's alone.
    for (const QString& t : kBoth) {
        db.AddMainQueueRow(t, E::kIvanov);
        db.AddPhotoQueueRow(t, E::kPetr);
    }
    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_EQ(acs.Drivers(), QStringList{kT2 + "="});
    EXPECT_EQ(Terminals(db.Photo()), QStringList{kT2 + "=NULL"});
    EXPECT_EQ(db.MainQueue(), QueueRows(E::kIvanov, {1}, {kT2}));
    EXPECT_EQ(db.PhotoQueue(), QueueRows(E::kPetr, {1}, {kT2}));
    // An empty IP is rejected by both calls, and no event is raised for it (see the events check
    // below).
    EXPECT_FALSE(acs.obj.AddDriver(""));
    EXPECT_FALSE(acs.obj.DelDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

// ---- triggers ----

struct TriggerCase {
    // Becomes the test name through the suite's name generator and PrintTo.
    const char* name;
    // Applied once, after both terminals are installed.
    std::function<void(TEraFixture&)> change;
    // Expected rows of each queue; the test compares them sorted, so their order here does not
    // matter.
    std::vector<TFbQueueRow> main;
    std::vector<TFbQueueRow> photo;
};

// Lets gtest print a case by its name rather than as raw bytes in failure messages.
void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

class EraTriggers : public ::testing::TestWithParam<TriggerCase> {};

// Each case applies one change to the seeded databases and checks what each queue holds
// afterwards. Key and person changes must land only in the main queue, and photo changes only in
// the photo queue; no event may be raised.
TEST_P(EraTriggers, QueueKeyChangesInTheMainAndPhotoChangesInThePhotoDatabase) {
    const TriggerCase& c = GetParam();
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    c.change(db);
    // Sorted on both sides, because the order in which triggers insert rows within one statement
    // is not part of what is checked.
    EXPECT_EQ(Sorted(db.MainQueue()), Sorted(c.main));
    EXPECT_EQ(Sorted(db.PhotoQueue()), Sorted(c.photo));
    EXPECT_TRUE(acs.events.empty());
}

// Renewals (a removal, then a creation) of each person of `keys` on both
// terminals, in that order.
std::vector<TFbQueueRow> Renewed(std::initializer_list<qint64> keys) {
    // One removal and one creation per key and per terminal. A key listed twice, as in
    // Renewed({20, 20}), expects two full renewals, that is eight rows for two terminals.
    std::vector<TFbQueueRow> rows;
    for (qint64 key : keys) {
        for (const TFbQueueRow& r : QueueRows(key, {0, 1}, kBoth))
            rows.push_back(r);
    }
    return rows;
}

// Every name below is a test name: the last argument returns it for gtest. Expected empty lists
// mean the trigger must queue nothing for that change.
INSTANTIATE_TEST_SUITE_P(
    Changes, EraTriggers,
    ::testing::Values(
        TriggerCase{"KeyGetsOwner", [](auto& db) { db.SetKeyOwner(E::kFreeKey, E::kNoPhoto); },
                    Renewed({E::kNoPhoto}), {}},
        TriggerCase{"OnlyKeyLosesOwner", [](auto& db) { db.SetKeyOwner(255, 0); }, Renewed({E::kIvanov}), {}},
        TriggerCase{"OneOfTwoKeysLosesOwner", [](auto& db) { db.SetKeyOwner(1002, 0); }, Renewed({E::kPetr}), {}},
        TriggerCase{"KeyGivenToAnother", [](auto& db) { db.SetKeyOwner(255, E::kNoPhoto); },
                    Renewed({E::kIvanov, E::kNoPhoto}), {}},
        TriggerCase{"KeyActiveAgain",
                    [](auto& db) {
                        // Key 1002 goes inactive, then active again. Each step changes whether
                        // kPetr holds a usable key, so two renewals of kPetr are expected.
                        db.SetKeyState(1002, 2, 0);
                        db.SetKeyState(1002, 1, 0);
                    },
                    Renewed({E::kPetr, E::kPetr}), {}},
        TriggerCase{"KeyBlocked", [](auto& db) { db.SetKeyState(255, 1, 1); }, Renewed({E::kIvanov}), {}},
        TriggerCase{"KeyNumberChanged", [](auto& db) { db.Main().Exec("UPDATE FB_KEY SET ID=256 WHERE ID=255"); },
                    Renewed({E::kIvanov}), {}},
        TriggerCase{"BlockedKeyOfNobody", [](auto& db) { db.SetKeyState(E::kFreeKey, 1, 1); }, {}, {}},
        TriggerCase{"KeyOfABarredPersonBlocked", [](auto& db) { db.SetKeyState(1005, 2, 1); }, {}, {}},
        TriggerCase{"KeyRowWrittenUnchanged",
                    [](auto& db) { db.Main().Exec("UPDATE FB_KEY SET ID=ID, GUID=GUID, DN=DN, FBLOCK=FBLOCK, TIP=TIP"); },
                    {}, {}},
        TriggerCase{"UsableKeyAdded", [](auto& db) { db.AddKey(E::kBlocked, {2001}); }, Renewed({E::kBlocked}), {}},
        TriggerCase{"SecondKeyAdded", [](auto& db) { db.AddKey(E::kIvanov, {2002}); }, Renewed({E::kIvanov}), {}},
        TriggerCase{"UnusableKeyAdded",
                    [](auto& db) {
                        // In order: an active but blocked key, an inactive key, a key of type 2,
                        // key number 0, and a key owned by nobody (owner 0). None of them can make
                        // a pass, so neither queue changes.
                        db.AddKey(E::kIvanov, {2003, 1, 1});
                        db.AddKey(E::kIvanov, {2004, 2});
                        db.AddKey(E::kIvanov, {2005, 1, 0, 2});
                        db.AddKey(E::kIvanov, {0});
                        db.AddKey(0, {2006});
                    },
                    {}, {}},
        TriggerCase{"LastKeyDeleted", [](auto& db) { db.Main().Exec("DELETE FROM FB_KEY WHERE ID=255"); },
                    Renewed({E::kIvanov}), {}},
        TriggerCase{"OneOfTwoKeysDeleted", [](auto& db) { db.Main().Exec("DELETE FROM FB_KEY WHERE ID=1002"); },
                    Renewed({E::kPetr}), {}},
        TriggerCase{"UnusableKeyDeleted",
                    [](auto& db) { db.Main().Exec("DELETE FROM FB_KEY WHERE ID IN (1005, 9001)"); }, {}, {}},
        TriggerCase{"PersonAdded",
                    [](auto& db) {
                        // AddPerson writes a person with key 2010 and a portrait. The main queue
                        // expects two renewals of person 20 and the photo queue one.
                        db.AddPerson({.id = 20, .lastName = "Новиков", .keys = {{2010}}, .photo = TestPortrait(330)});
                    },
                    Renewed({20, 20}), Renewed({20})},
        TriggerCase{"GuestAdded", [](auto& db) { db.AddPerson({.id = 21, .lastName = "Гостев", .guest = 1}); }, {},
                    {}},
        TriggerCase{"MadeGuest", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET GUEST=1 WHERE ID=1"); },
                    Renewed({E::kIvanov}), {}},
        TriggerCase{"NoLongerGuest", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET GUEST=0 WHERE ID=3"); },
                    Renewed({E::kGuest}), {}},
        TriggerCase{"GuestRenamed", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET LNAME='Гость' WHERE ID=3"); },
                    {}, {}},
        TriggerCase{"ExpiresToday", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET EXPD=CURRENT_DATE WHERE ID=1"); },
                    Renewed({E::kIvanov}), {}},
        TriggerCase{"ExpiryMovedAhead",
                    [](auto& db) {
                        // Person 5 (kExpired) gets an expiry date one day ahead, so it qualifies
                        // again and is renewed.
                        db.Main().Exec("UPDATE FB_USR SET EXPD=DATEADD(1 DAY TO CURRENT_DATE) WHERE ID=5");
                    },
                    Renewed({E::kExpired}), {}},
        TriggerCase{"PersonDeleted", [](auto& db) { db.Main().Exec("DELETE FROM FB_USR WHERE ID IN (1, 3)"); },
                    Renewed({E::kIvanov}), {}},
        TriggerCase{"PersonIdChanged", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET ID=30 WHERE ID=1"); },
                    Renewed({E::kIvanov, 30}), {}},
        // Nothing reads the person's keys: one without a usable key is renewed too.
        TriggerCase{"PassOfPersonsWithoutUsableKey",
                    [](auto& db) { db.Main().Exec("UPDATE FB_USR SET GUEST=1, EXPD='2020-01-01' WHERE ID IN (4, 8)"); },
                    Renewed({E::kBlocked, E::kNotCard}), {}},
        TriggerCase{"Renamed", [](auto& db) { db.Main().Exec("UPDATE FB_USR SET LNAME='Петров' WHERE ID=1"); },
                    Renewed({E::kIvanov}), {}},
        TriggerCase{"PersonRowWrittenUnchanged",
                    [](auto& db) { db.Main().Exec("UPDATE FB_USR SET LNAME=LNAME, EXPD=EXPD, DIS=1"); }, {}, {}},
        TriggerCase{"PhotoAdded", [](auto& db) { db.AddPhoto(E::kNoPhoto, TestPortrait(320)); }, {},
                    Renewed({E::kNoPhoto})},
        TriggerCase{"PhotoDeleted", [](auto& db) { db.DeletePhoto(E::kIvanov); }, {}, Renewed({E::kIvanov})},
        TriggerCase{"PhotoReplaced", [](auto& db) { db.UpdatePhoto(E::kIvanov, TestPortrait(321)); }, {},
                    Renewed({E::kIvanov})},
        TriggerCase{"PhotoMovedToAnother", [](auto& db) { db.Photo().Exec("UPDATE UPH SET USERID=7 WHERE USERID=1"); },
                    {}, Renewed({E::kIvanov, E::kNoPhoto})},
        TriggerCase{"PhotoWrittenUnchanged", [](auto& db) { db.Photo().Exec("UPDATE UPH SET PHOTO=PHOTO"); }, {},
                    {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Every column the refill reads, from and to NULL as well as between values:
// kIvanov's only key 255, then kIvanov's pass.
TEST(EraColumnChanges, RenewAChangeFromOrToNullLikeOneBetweenValues) {
    // For each column the refill reads, ExpectColumnChanges sets a value, then changes it, and
    // compares the main queue with the expected pairs. A change that leaves the person's standing
    // the same (same value, or NULL and a barring value) must queue nothing.
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // `set` turns an UPDATE with one :v parameter into a writer of one value, so each group below
    // reuses it for one column of key 255 or of person 1.
    const auto set = [&db](const char* update) {
        return [&db, update](const SqlValue& v) { db.Main().Exec(update, {v}); };
    };
    const auto queue = [&db] { return db.MainQueue(); };
    const qint64 k = E::kIvanov, other = E::kNoPhoto;
    // A renewal as (AcsKey, State) pairs: 0 removes the person, 1 creates it again, on each
    // terminal in `kBoth`.
    const std::vector<std::pair<qint64, int>> renewed = {{k, 0}, {k, 1}};
    // GUID is the key's owner. Moving the key to `other` renews both the person who lost it and
    // the one who got it, hence four pairs.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"OwnerFromNull", {}, k, renewed},
                            {"OwnerToNull", k, {}, renewed},
                            {"OwnerToNobody", k, qint64(0), renewed},
                            {"OwnerToAnother", k, other, {{k, 0}, {k, 1}, {other, 0}, {other, 1}}},
                            {"SameOwnerAgain", k, k, {}},
                        },
                        set("UPDATE FB_KEY SET GUID=:v WHERE ID=255"), queue);
    // DN is the key's activity (1 active, 2 not). NULL counts as not active: 2 to NULL queues
    // nothing, while 1 to NULL renews.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"ActiveFromNull", {}, qint64(1), renewed},
                            {"ActiveAgain", qint64(2), qint64(1), renewed},
                            {"ActiveToNull", qint64(1), {}, renewed},
                            {"Deactivated", qint64(1), qint64(2), renewed},
                            {"StillInactive", qint64(2), {}, {}},
                            {"StillActive", qint64(1), qint64(1), {}},
                        },
                        set("UPDATE FB_KEY SET DN=:v WHERE ID=255"), queue);
    // FBLOCK NULL behaves as blocked: NULL to 1 queues nothing, NULL to 0 renews, and 0 to NULL
    // renews.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"BlockedFromNull", {}, qint64(1), {}},
                            {"UnblockedFromNull", {}, qint64(0), renewed},
                            {"BlockToNull", qint64(0), {}, renewed},
                            {"Blocked", qint64(0), qint64(1), renewed},
                            {"Unblocked", qint64(1), qint64(0), renewed},
                            {"StillUnblocked", qint64(0), qint64(0), {}},
                        },
                        set("UPDATE FB_KEY SET FBLOCK=:v WHERE ID=255"), queue);
    // TIP 1 is a card; leaving 1 for 2 or NULL renews the owner.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"CardFromNull", {}, qint64(1), renewed},
                            {"NoCardAnyMore", qint64(1), qint64(2), renewed},
                            {"TypeToNull", qint64(1), {}, renewed},
                        },
                        set("UPDATE FB_KEY SET TIP=:v WHERE ID=255"), queue);
    // Restores key 255 to a usable state owned by person 1. The next group changes ID itself, so
    // its statement finds the key by GUID=1 rather than by number.
    db.Main().Exec("UPDATE FB_KEY SET GUID=1, DN=1, FBLOCK=0, TIP=1 WHERE ID=255");
    // Key number 0 counts as no card, so moving to or from 0 renews the owner just as a change
    // between two numbers does.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"NumberChanged", qint64(255), qint64(256), renewed},
                            {"NumberToZero", qint64(255), qint64(0), renewed},
                            {"NumberFromZero", qint64(0), qint64(255), renewed},
                            {"SameNumber", qint64(255), qint64(255), {}},
                        },
                        set("UPDATE FB_KEY SET ID=:v WHERE GUID=1"), queue);
    // A NULL GUEST flag is treated like 1: NULL to 1 queues nothing, while NULL to 0 and 0 to NULL
    // renew.
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"MadeGuest", qint64(0), qint64(1), renewed},
                            {"NoLongerGuest", qint64(1), qint64(0), renewed},
                            {"GuestToNull", qint64(0), {}, renewed},
                            {"GuestFromNull", {}, qint64(0), renewed},
                            {"GuestFromNullToGuest", {}, qint64(1), {}},
                            {"StillNoGuest", qint64(0), qint64(0), {}},
                        },
                        set("UPDATE FB_USR SET GUEST=:v WHERE ID=1"), queue);
    // `ahead` is computed from today so the case stays in the future whenever the test runs. The
    // case names treat "1900-01-01" as no expiry, so moving from a past date to it renews.
    const QString past = "2020-01-01", none = "1900-01-01",
                  ahead = QDate::currentDate().addYears(1).toString(Qt::ISODate);
    ExpectColumnChanges(acs, kBoth,
                        {
                            {"Expired", {}, past, renewed},
                            {"ExpiredFromAhead", ahead, past, renewed},
                            {"NoExpiryAgain", past, {}, renewed},
                            {"MovedAhead", past, ahead, renewed},
                            {"NoExpiryByItsDate", past, none, renewed},
                            {"SameDate", ahead, ahead, {}},
                        },
                        set("UPDATE FB_USR SET EXPD=CAST(:v AS DATE) WHERE ID=1"), queue);
    // Last, first and middle name each feed the short name handed out. Any change of one,
    // including from or to NULL, renews; the same value again does not.
    for (const char* column : {"LNAME", "FNAME", "SNAME"}) {
        SCOPED_TRACE(column);
        ExpectColumnChanges(acs, kBoth,
                            {
                                {"FromNull", {}, QString("Ё"), renewed},
                                {"ToNull", QString("Ё"), {}, renewed},
                                {"Renamed", QString("Ё"), QString("Щ"), renewed},
                                {"SameName", QString("Ё"), QString("Ё"), {}},
                            },
                            [&db, column](const SqlValue& v) {
                                db.Main().Exec(QString("UPDATE FB_USR SET %1=:v WHERE ID=1").arg(column), {v});
                            },
                            queue);
    }
}

// ---- after the queue drains ----

using TDrainCase = zv::testing::TDrainCase<TEraFixture>;

// Sets one column of the key with ID `key`.
std::function<void(TEraFixture&)> SetKey(const char* column, qint64 key, SqlValue v) {
    // The column name goes into the SQL text, while the value and the key are bound. The lambda
    // captures by value, so the step can run long after SetKey returns.
    return [=](TEraFixture& db) {
        db.Main().Exec(QString("UPDATE FB_KEY SET %1=:v WHERE ID=:id").arg(column), {v, key});
    };
}

// Wraps the fixture's AddKey as one drain step; `key` is copied into the step.
std::function<void(TEraFixture&)> AddKey(qint64 owner, TEraKey key) {
    return [=](TEraFixture& db) { db.AddKey(owner, key); };
}

// One main-database statement as a drain step; `sql` must outlive the step, which string literals
// do.
std::function<void(TEraFixture&)> MainSql(const char* sql) {
    return [=](TEraFixture& db) { db.Main().Exec(sql); };
}

// The statements in one transaction of the ACS's session on the main database.
std::function<void(TEraFixture&)> InOneTransaction(QStringList statements) {
    // All statements run inside one transaction on the main session, so the triggers see them as
    // one commit. The list is captured by value so the step owns it.
    return [=](TEraFixture& db) {
        InTransaction(db.Main().Sql(), [&] {
            for (const QString& s : statements)
                db.Main().Exec(s);
        });
    };
}

// Parameterised by a list of named steps, each with the person to check and whether that person
// should be on the terminal afterwards.
class EraDrain : public ::testing::TestWithParam<TDrainCase> {};

// A terminal filled by a refill, then after each step of the case drained into:
// it holds exactly what a fresh refill of an empty terminal gives.
TEST_P(EraDrain, TerminalHoldsWhatARefillGivesAfterEachChange) {
    // One terminal is installed and filled by SyncDriver. CheckDrainSteps then applies each step,
    // drains the queue into the terminal, and compares it with a fresh refill.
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
                         // The photo goes and comes back while the pass is expired, so both
                         // photo-queue rows reach the terminal and the person must stay off until
                         // the expiry is cleared in the next step.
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
                         // The same delete-and-add of the portrait, this time while key 255 is
                         // blocked; the person must reappear only when the key is unblocked.
                         db.DeletePhoto(E::kIvanov);
                         db.AddPhoto(E::kIvanov, TestPortrait(401));
                     },
                     E::kIvanov, false},
                    {"unblocked", SetKey("FBLOCK", 255, qint64(0)), E::kIvanov, true}}},
        TDrainCase{"PersonAddedInEachOrder",
                   {{"person", [](auto& db) { db.AddPerson({.id = 20, .lastName = "Новиков"}); }, 20, false},
                    {"then key", AddKey(20, {3020}), 20, false},
                    {"then photo", [](auto& db) { db.AddPhoto(20, TestPortrait(420)); }, 20, true},
                    {"key first", AddKey(21, {3021}), 21, false},
                    {"then photo", [](auto& db) { db.AddPhoto(21, TestPortrait(421)); }, 21, false},
                    {"then person", [](auto& db) { db.AddPerson({.id = 21, .firstName = "Зоя"}); }, 21, true},
                    {"photo first", [](auto& db) { db.AddPhoto(22, TestPortrait(422)); }, 22, false},
                    {"then person", [](auto& db) { db.AddPerson({.id = 22, .lastName = "Юдин"}); }, 22, false},
                    {"then key", AddKey(22, {3022}), 22, true}}},
        // The keys and the photo stay; the person row goes and comes back, apart or in one transaction.
        TDrainCase{"PersonRowDeletedAndInsertedAgain",
                   {{"deleted", MainSql("DELETE FROM FB_USR WHERE ID=1"), E::kIvanov, false},
                    {"inserted", MainSql("INSERT INTO FB_USR (ID, LNAME, GUEST) VALUES (1, 'Иванов', 0)"), E::kIvanov,
                     true},
                    {"both in one transaction",
                     InOneTransaction({"DELETE FROM FB_USR WHERE ID=2",
                                       "INSERT INTO FB_USR (ID, FNAME, GUEST) VALUES (2, 'Пётр', 0)"}),
                     E::kPetr, true}}},
        TDrainCase{"RenamedNumberAndFaceChangedInPlace",
                   {{"renamed", MainSql("UPDATE FB_USR SET FNAME='Илья' WHERE ID=1"), E::kIvanov, true},
                    {"middle name of one without a last name", MainSql("UPDATE FB_USR SET SNAME='Ильич' WHERE ID=2"),
                     E::kPetr, true},
                    {"key number", MainSql("UPDATE FB_KEY SET ID=2550 WHERE ID=255"), E::kIvanov, true},
                    {"key number 0", MainSql("UPDATE FB_KEY SET ID=0 WHERE ID=2550"), E::kIvanov, false},
                    {"key number back", MainSql("UPDATE FB_KEY SET ID=255 WHERE ID=0"), E::kIvanov, true},
                    {"face", [](auto& db) { db.UpdatePhoto(E::kIvanov, TestPortrait(423)); }, E::kIvanov, true},
                    {"face too small", [](auto& db) { db.UpdatePhoto(E::kIvanov, TestPortrait(424, 2000)); },
                     E::kIvanov, false},
                    {"photo moved to another",
                     [](auto& db) {
                         // Changes kIvanov's portrait, then hands the row to person 7. Person 7
                         // (kNoPhoto in the trigger cases) must now be on the terminal, with the
                         // portrait just written.
                         db.UpdatePhoto(E::kIvanov, TestPortrait(425));
                         db.Photo().Exec("UPDATE UPH SET USERID=7 WHERE USERID=1");
                     },
                     E::kNoPhoto, true}}},
        TDrainCase{"TwoChangesInOneTransaction",
                   {{"renamed, one key blocked",
                     InOneTransaction({"UPDATE FB_USR SET LNAME='Петров' WHERE ID=2",
                                       "UPDATE FB_KEY SET FBLOCK=1 WHERE ID=1002"}),
                     E::kPetr, true},
                    {"other key blocked, pass renewed",
                     InOneTransaction({"UPDATE FB_KEY SET FBLOCK=1 WHERE ID=1003",
                                       "UPDATE FB_USR SET EXPD=NULL WHERE ID=2"}),
                     E::kPetr, false},
                    {"a key given over from an expired pass",
                     InOneTransaction({"UPDATE FB_KEY SET GUID=2 WHERE ID=1006",
                                       "UPDATE FB_USR SET EXPD='2021-01-01' WHERE ID=2"}),
                     E::kPetr, false}}}),
    [](const auto& i) { return std::string(i.param.name); });

// Two ACS workstations change the same person's rows at once, each in a
// transaction of its own that does not see the other's change.
class EraConcurrent : public ::testing::TestWithParam<std::tuple<TConcurrentCase, bool>> {};

// Two sessions opened through the factory each run one statement of the case in their own
// transaction. The boolean swaps which one commits first. CheckConcurrentChanges then checks both
// terminals against a refill, whatever the order of commits and drains.
TEST_P(EraConcurrent, TerminalsHoldWhatARefillGivesWhateverTheOrderOfCommitsAndDrains) {
    // `c` is the concurrent case; the flag is true when the second session is to commit first.
    const auto& [c, secondCommitsFirst] = GetParam();
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    // The factory returns a new main-database session on each call, so the two transactions do not
    // share a connection.
    CheckConcurrentChanges(acs.obj, [&db] { return db.OpenMain(); }, c, secondCommitsFirst, kT1, kT2);
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EraConcurrent,
    ::testing::Combine(::testing::Values(
        TConcurrentCase{"EachBlocksOneOfTwoKeys", "UPDATE FB_KEY SET FBLOCK=1 WHERE ID=1002",
                        "UPDATE FB_KEY SET FBLOCK=1 WHERE ID=1003", {{E::kPetr, false}}},
        TConcurrentCase{"OneGivesAKeyAwayTheOtherDeactivatesTheOther", "UPDATE FB_KEY SET GUID=4 WHERE ID=1002",
                        "UPDATE FB_KEY SET DN=2 WHERE ID=1003", {{E::kPetr, false}, {E::kBlocked, true}}},
        TConcurrentCase{"OneDeletesTheOnlyKeyTheOtherAddsOne", "DELETE FROM FB_KEY WHERE ID=255",
                        "INSERT INTO FB_KEY (ID, GUID, DN, FBLOCK, TIP) VALUES (3001, 1, 1, 0, 1)",
                        {{E::kIvanov, true}}},
        TConcurrentCase{"OneUnblocksTheKeyTheOtherRenames", "UPDATE FB_KEY SET FBLOCK=0 WHERE ID=1005",
                        "UPDATE FB_USR SET LNAME='Разблоков' WHERE ID=4", {{E::kBlocked, true}}}),
                       ::testing::Bool()),
    [](const auto& i) {
        // Names each combination by its case, with a suffix when the second transaction commits
        // first, so that both orders have distinct test names.
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_SecondCommitsFirst" : "");
    });

// ---- a seeded run of random ACS changes ----

// Persons 1 to 10 (the seeded ones and a few more), their names, passes, keys
// (number 0 among them) and photos (one too small to hand out).
qint64 AnyId(std::mt19937& g) {
    // Draws IDs 1 to 10 inclusive, so inserts and ID changes can hit both existing persons and
    // free IDs.
    return std::uniform_int_distribution<qint64>(1, 10)(g);
}

template <class T>
const T& AnyOf(const std::vector<T>& v, std::mt19937& g) {
    // The vector must not be empty: the upper bound is size()-1. AnyKey checks for no rows before
    // calling.
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(g)];
}

SqlValue AnyName(std::mt19937& g) {
    // Covers a non-ASCII name, an apostrophe, an empty string and NULL, each equally likely.
    static const std::vector<SqlValue> names = {QString("Иванов"), QString("Ёлкина"), QString("O'Neil"), QString(""),
                                                SqlValue{}};
    return AnyOf(names, g);
}

SqlValue AnyFlag(std::mt19937& g) {
    // Zero is listed three times: 0 comes out with 3/5 odds, and 1 and NULL with 1/5 each. Most
    // persons therefore stay non-guests and most keys unblocked.
    static const std::vector<SqlValue> flags = {qint64(0), qint64(0), qint64(0), qint64(1), SqlValue{}};
    return AnyOf(flags, g);
}

// A key's DN: 1 active, 2 not.
SqlValue AnyActive(std::mt19937& g) {
    // Active (1) with 3/5 odds, inactive (2) and NULL with 1/5 each.
    static const std::vector<SqlValue> dn = {qint64(1), qint64(1), qint64(1), qint64(2), SqlValue{}};
    return AnyOf(dn, g);
}

SqlValue AnyType(std::mt19937& g) {
    // Card type 1 with 3/5 odds, type 2 and NULL with 1/5 each.
    static const std::vector<SqlValue> tip = {qint64(1), qint64(1), qint64(1), qint64(2), SqlValue{}};
    return AnyOf(tip, g);
}

SqlValue AnyExpiry(std::mt19937& g) {
    // Built on every call rather than once, because today's date and the next day move with the
    // clock. NULL comes out with 2/6 odds, and each listed date with 1/6.
    const QDate today = QDate::currentDate();
    const std::vector<SqlValue> dates = {SqlValue{}, SqlValue{}, QString("1900-01-01"), QString("2020-01-01"),
                                         today.toString(Qt::ISODate), today.addDays(1).toString(Qt::ISODate)};
    return AnyOf(dates, g);
}

qint64 AnyKeyNumber(std::mt19937& g) {
    // The first draw is 0 with odds 1/7, which yields key number 0. Otherwise the number falls in
    // 3000 to 3015, sixteen values, so adds and renumberings often meet the same numbers again.
    return std::uniform_int_distribution<qint64>(0, 6)(g) == 0 ? 0 : std::uniform_int_distribution<qint64>(3000, 3015)(g);
}

SqlValue AnyPhoto(std::mt19937& g) {
    // Built once. The last portrait is the small one, so photo changes sometimes leave a person
    // who has a photo but cannot be handed out.
    static const std::vector<SqlValue> photos = {TestPortrait(441), TestPortrait(442), TestPortrait(443),
                                                 TestPortrait(444, 2000)};
    return AnyOf(photos, g);
}

// One of the keys there are, by number; 0 when there is none.
qint64 AnyKey(TEraFixture& db, std::mt19937& g) {
    // Reads the current keys each time, so key operations aim at rows that exist. With no rows it
    // returns 0, which no existing key can have since the table is empty.
    const SqlResult keys = db.Main().Exec("SELECT ID FROM FB_KEY ORDER BY ID");
    return keys.rows.empty() ? 0 : SqlToInt64(AnyOf(keys.rows, g).at(0));
}

using TOp = TRandomOp<TEraFixture>;

// The values are drawn when the operation runs, not when it is built, and they get the fixture so
// they can pick an existing key.
TOp MainOp(const char* name, const char* sql, std::function<std::vector<SqlValue>(TEraFixture&, std::mt19937&)> values) {
    return {name, [=](TEraFixture& db, std::mt19937& g) { db.Main().Exec(sql, values(db, g)); }};
}

// Photo operations only need the generator: person IDs and portraits come from fixed ranges.
TOp PhotoOp(const char* name, const char* sql, std::function<std::vector<SqlValue>(std::mt19937&)> values) {
    return {name, [=](TEraFixture& db, std::mt19937& g) { db.Photo().Exec(sql, values(g)); }};
}

// Built once and shared by every run. Each value list follows the order in which the statement's
// placeholder names first appear; :id and :new recur in the photo statements with a single value
// each. The NOT EXISTS guards keep at most one photo per person.
const std::vector<TOp>& RandomOps() {
    using V = std::vector<SqlValue>;
    static const std::vector<TOp> ops = {
        MainOp("person added",
               "INSERT INTO FB_USR (ID, LNAME, FNAME, SNAME, GUEST, EXPD) VALUES (:id, :l, :f, :s, :g, CAST(:e AS DATE))",
               [](auto&, auto& g) { return V{AnyId(g), AnyName(g), AnyName(g), AnyName(g), AnyFlag(g), AnyExpiry(g)}; }),
        MainOp("person deleted", "DELETE FROM FB_USR WHERE ID=:id", [](auto&, auto& g) { return V{AnyId(g)}; }),
        MainOp("person renamed", "UPDATE FB_USR SET LNAME=:l, FNAME=:f WHERE ID=:id",
               [](auto&, auto& g) { return V{AnyName(g), AnyName(g), AnyId(g)}; }),
        MainOp("guest flag", "UPDATE FB_USR SET GUEST=:g WHERE ID=:id",
               [](auto&, auto& g) { return V{AnyFlag(g), AnyId(g)}; }),
        MainOp("pass expiry", "UPDATE FB_USR SET EXPD=CAST(:e AS DATE) WHERE ID=:id",
               [](auto&, auto& g) { return V{AnyExpiry(g), AnyId(g)}; }),
        MainOp("person ID changed", "UPDATE FB_USR SET ID=:new WHERE ID=:id",
               [](auto&, auto& g) { return V{AnyId(g), AnyId(g)}; }),
        MainOp("key added", "INSERT INTO FB_KEY (ID, GUID, DN, FBLOCK, TIP) VALUES (:k, :o, :dn, :b, :t)",
               [](auto&, auto& g) { return V{AnyKeyNumber(g), AnyId(g), AnyActive(g), AnyFlag(g), AnyType(g)}; }),
        MainOp("key deleted", "DELETE FROM FB_KEY WHERE ID=:k", [](auto& db, auto& g) { return V{AnyKey(db, g)}; }),
        MainOp("key given to another", "UPDATE FB_KEY SET GUID=:o WHERE ID=:k",
               [](auto& db, auto& g) { return V{AnyId(g), AnyKey(db, g)}; }),
        MainOp("key blocked or unblocked", "UPDATE FB_KEY SET FBLOCK=:b WHERE ID=:k",
               [](auto& db, auto& g) { return V{AnyFlag(g), AnyKey(db, g)}; }),
        MainOp("key activity", "UPDATE FB_KEY SET DN=:dn WHERE ID=:k",
               [](auto& db, auto& g) { return V{AnyActive(g), AnyKey(db, g)}; }),
        MainOp("key type", "UPDATE FB_KEY SET TIP=:t WHERE ID=:k",
               [](auto& db, auto& g) { return V{AnyType(g), AnyKey(db, g)}; }),
        MainOp("key number changed", "UPDATE FB_KEY SET ID=:new WHERE ID=:k",
               [](auto& db, auto& g) { return V{AnyKeyNumber(g), AnyKey(db, g)}; }),
        PhotoOp("photo added", "INSERT INTO UPH (USERID, PHOTO) SELECT :id, :p FROM RDB$DATABASE\n"
                               "WHERE NOT EXISTS (SELECT 1 FROM UPH WHERE USERID=:id)",
                [](auto& g) { return V{AnyId(g), AnyPhoto(g)}; }),
        PhotoOp("photo deleted", "DELETE FROM UPH WHERE USERID=:id", [](auto& g) { return V{AnyId(g)}; }),
        PhotoOp("photo replaced in place", "UPDATE UPH SET PHOTO=:p WHERE USERID=:id",
                [](auto& g) { return V{AnyPhoto(g), AnyId(g)}; }),
        PhotoOp("photo moved to another", "UPDATE UPH SET USERID=:new WHERE USERID=:id\n"
                                          "AND NOT EXISTS (SELECT 1 FROM UPH WHERE USERID=:new)",
                [](auto& g) { return V{AnyId(g), AnyId(g)}; }),
        {"person row deleted and inserted again",
         [](TEraFixture& db, std::mt19937& g) {
             // The name is drawn before the lookup, so the run consumes the same draws whether or
             // not the person exists, and stays repeatable for a given seed.
             const qint64 id = AnyId(g);
             const SqlValue last = AnyName(g);
             const SqlResult was = db.Main().Exec("SELECT FNAME, GUEST, EXPD FROM FB_USR WHERE ID=:id", {id});
             // No row for that ID: nothing is deleted or inserted.
             if (was.rows.empty())
                 return;
             // The delete and the insert share one transaction, so the triggers see the person
             // vanish and return in a single commit. FNAME, GUEST and EXPD are copied back, LNAME
             // is drawn anew and SNAME is not written again.
             InTransaction(db.Main().Sql(), [&] {
                 db.Main().Exec("DELETE FROM FB_USR WHERE ID=:id", {id});
                 db.Main().Exec("INSERT INTO FB_USR (ID, LNAME, FNAME, GUEST, EXPD) VALUES (:id, :l, :f, :g, CAST(:e AS DATE))",
                                {id, last, was.rows[0][0], was.rows[0][1], was.rows[0][2]});
             });
         }},
        {"key state and a rename in one transaction",
         [](TEraFixture& db, std::mt19937& g) {
             // Both value lists are drawn before the transaction starts. The renamed person is
             // drawn on its own and may not be the key's owner.
             const V key = {AnyFlag(g), AnyKey(db, g)}, person = {AnyName(g), AnyId(g)};
             InTransaction(db.Main().Sql(), [&] {
                 db.Main().Exec("UPDATE FB_KEY SET FBLOCK=:b WHERE ID=:k", key);
                 db.Main().Exec("UPDATE FB_USR SET LNAME=:l WHERE ID=:id", person);
             });
         }},
    };
    return ops;
}

// After every change of a seeded run the drained terminal holds what a refill
// gives.
TEST(EraRandom, TerminalHoldsWhatARefillGivesAfterEveryChange) {
    // Seed 29 and 300 changes make every run the same sequence, so a failure repeats. After each
    // change the drained terminal is compared with a refill; ExpectNoDifferences reports the
    // result with 200 as its second argument.
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    const TRandomRunResult r = RunRandomChanges(acs.obj, kT1, db, RandomOps(), 29, 300);
    ExpectNoDifferences(r, 200);
    EXPECT_TRUE(acs.events.empty());
}

// An installation of an earlier version has its triggers and not ours: it is
// asked for, theirs go and ours come in both databases. One of ours missing
// is asked for as well.
TEST(EraInstall, ReplacesTheTriggersOfAnEarlierVersion) {
    // Our key and person triggers and our photo trigger are replaced by AddCard and AddPhoto,
    // written in the old style. Reconfigures must drop those and restore exactly our lists in both
    // databases, and a later drop of any one of ours must trigger reconfiguration again.
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Main().Exec(QStringList{"DROP TRIGGER \"RenewKey\"", "DROP TRIGGER \"RenewUsr\""});
    db.Photo().Exec("DROP TRIGGER \"RenewPhoto\"");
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
    db.Photo().Exec(
        "CREATE or ALTER TRIGGER \"AddPhoto\" ACTIVE\n"
        "AFTER Insert ON \"UPH\" AS\n"
        "BEGIN\n"
        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
        "SELECT New.USERID, IP, 1 FROM \"_Driver\";\n"
        "END");
    // Reconfigures must report that configuration was asked for and redone.
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(db.Main().Triggers(), kMainTriggers);
    EXPECT_EQ(db.Photo().Triggers(), kPhotoTriggers);
    // With only kT1 registered, blocking key 255 must queue a single renewal of kIvanov for kT1,
    // which shows that RenewKey is back in place.
    db.SetKeyState(255, 1, 1);
    EXPECT_EQ(db.MainQueue(), QueueRows(E::kIvanov, {0, 1}, {kT1}));

    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()}) {
        // One trigger per database, so each database's own check is exercised.
        const QString trigger = d == &db.Main() ? "RenewUsr" : "RenewPhoto";
        SCOPED_TRACE(trigger.toStdString());
        d->Exec("DROP TRIGGER \"" + trigger + "\"");
        EXPECT_TRUE(acs.Reconfigures());
        EXPECT_EQ(d->Triggers(), d == &db.Main() ? kMainTriggers : kPhotoTriggers);
    }
    EXPECT_TRUE(acs.events.empty());
}

// A trigger that writes the queue under a name none of ours has (one of ours
// copied by hand: Firebird cannot rename) queues every change again and holds
// none of the rights ours are given. In either database the check asks for
// configuration, which drops it, and the clear drops it with ours; a trigger
// of the ACS's own stays.
TEST(EraInstall, DropsACopyOfOursInEitherDatabase) {
    // A copy of ours under another name must be dropped by reconfiguration in either database.
    // BDClear must drop the copies together with ours, and ACS_OWN, which does not write the
    // queue, must stay in main.
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Main().Exec("CREATE TRIGGER ACS_OWN FOR FB_KEY ACTIVE AFTER UPDATE AS BEGIN END");
    const QString mainCopy = "CREATE TRIGGER \"RenewKey copy\" FOR FB_KEY ACTIVE AFTER UPDATE AS\n"
                             "BEGIN\n"
                             "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                             "SELECT old.GUID, IP, 0 FROM \"_Driver\";\n"
                             "END";
    const QString photoCopy = "CREATE TRIGGER \"RenewPhoto copy\" FOR UPH ACTIVE AFTER INSERT AS\n"
                              "BEGIN\n"
                              "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                              "SELECT New.USERID, IP, 1 FROM \"_Driver\";\n"
                              "END";
    QStringList mainWithOwn = kMainTriggers;
    mainWithOwn << "ACS_OWN";
    mainWithOwn.sort();
    // The copy is created in one database at a time. After each reconfiguration, main holds ours
    // plus ACS_OWN and photo holds only ours, so the copy is gone from whichever database got it.
    for (TFbFixtureDb* d : {&db.Main(), &db.Photo()}) {
        SCOPED_TRACE(d == &db.Main() ? "main" : "photo");
        d->Exec(d == &db.Main() ? mainCopy : photoCopy);
        EXPECT_TRUE(acs.Reconfigures());
        EXPECT_EQ(db.Main().Triggers(), mainWithOwn);
        EXPECT_EQ(db.Photo().Triggers(), kPhotoTriggers);
    }
    // Both copies are back before the clear, so BDClear must find queue-writing triggers in both
    // databases at once.
    db.Main().Exec(mainCopy);
    db.Photo().Exec(photoCopy);
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_EQ(db.Main().Triggers(), QStringList{"ACS_OWN"});
    EXPECT_TRUE(db.Photo().Triggers().isEmpty());
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// ---- ProcessGetRec ----

TEST(EraGetRec, HandsOutShortNameKeyInWiegandFormAndPhotoOfThePhotoDatabase) {
    // One person per case: the Wiegand type to set, the key number, the three name parts, and the
    // expected short name and card text.
    struct Case {
        std::uint8_t wig;
        qint64 key;
        QString last, first, middle;
        QString shortFio, card;
    };
    // With types 0, 1 and 2 the card is the number in decimal; with 4 it is 16 hex digits (255
    // gives 0xFF padded to "00000000000000FF", and 2^32 = 4294967296 gives "0000000100000000").
    // The short name is the last name plus the initials of first and middle name. With no last
    // name, the first name is kept in full. With only a middle name the result starts with a
    // space.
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
    // IDs run from 101 upward, one per case, and each case's portrait is built from its ID so that
    // portraits differ between cases.
    qint64 id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + std::to_string(c.key));
        const TEraPerson p{.id = ++id, .lastName = c.last, .firstName = c.first, .middleName = c.middle,
                           .keys = {{c.key}}, .photo = TestPortrait(int(id))};
        db.AddPerson(p);
        // The row is queued directly, so it does not depend on triggers: none queue anything
        // without a registered terminal.
        db.AddMainQueueRow(kT1, id);
        acs.obj.SetWigType(c.wig);
        EXPECT_TRUE(HandedOut(acs.Take(kT1), QString::number(id), c.shortFio, c.card, p.photo));
        // Key numbers 255 and 4294967296 appear in more than one case, so the keys are removed
        // before the next case adds its own.
        db.Main().Exec("DELETE FROM FB_KEY");  // key IDs repeat between cases
    }
    // Take consumes each handed-out row, so nothing is left queued.
    EXPECT_TRUE(db.MainQueue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// The main queue is served first. Once it is empty for the terminal, one Get moves that terminal's
// photo rows into it and hands out nothing. Later Takes give the moved removal and creation in
// queued order.
TEST(EraGetRec, MovesTheTerminalsPhotoQueueOnceItsMainQueueIsEmpty) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    // -1 is the state for nothing to hand out.
    EXPECT_EQ(acs.Get(kT1).state, -1) << "both queues empty";

    db.AddPhotoQueueRow(kT1, E::kIvanov, 0);
    db.AddPhotoQueueRow(kT1, E::kIvanov, 1);
    db.AddPhotoQueueRow(kT2, E::kPetr, 1);
    db.AddMainQueueRow(kT1, E::kPetr, 1);

    // The main queue goes first.
    const TRec first = acs.Take(kT1);
    // kPetr's main row comes out while three photo rows still wait, which shows that the main
    // queue goes first.
    EXPECT_EQ(first.state, 1);
    EXPECT_EQ(first.acsKey, QString::number(E::kPetr));
    EXPECT_EQ(db.PhotoQueue().size(), 3u);

    EXPECT_EQ(acs.Get(kT1).state, -1) << "the call that moves hands out nothing";
    // The moved rows keep their order, removal (0) before creation (1); "1" is kIvanov's ID as
    // text.
    EXPECT_EQ(db.MainQueue(), (std::vector<TFbQueueRow>{{"1", kT1, 0}, {"1", kT1, 1}}));
    EXPECT_EQ(db.PhotoQueue(), QueueRows(E::kPetr, {1}, {kT2})) << "the other terminal's rows stay";

    const TRec removal = acs.Take(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(E::kIvanov));
    const TRec addition = acs.Take(kT1);
    EXPECT_EQ(addition.state, 1);
    // The creation carries the portrait of the first seeded person, read from the photo database.
    EXPECT_EQ(addition.portret, E::SeedPersons()[0].photo);
    EXPECT_EQ(acs.Get(kT1).state, -1);
    EXPECT_TRUE(db.MainQueue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// Each queued person that cannot be handed out (guest, no usable key, a key blocked after
// queueing, expired pass, no photo, key number 0 only, unknown ID) gives state -2 with ok set and
// leaves the queue empty. A portrait made with 2999 is skipped and one made with 3000 is handed
// out. A state outside 0 and 1 is skipped with one event.
TEST(EraGetRec, SkipsPersonsThatNoLongerQualifyOrLackAPhoto) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());

    // Guest, no usable key, key blocked since it was queued, pass expired, no
    // photo, only key number 0 (no card), unknown.
    db.SetKeyState(1007, 1, 1);
    // Person 30 has a portrait but only key number 0, so the only reason to skip it is the missing
    // card.
    db.AddPerson({.id = 30, .lastName = "Нулев", .keys = {{0}}, .photo = TestPortrait(330)});
    for (qint64 key : {E::kGuest, E::kBlocked, E::kNoExpiry, E::kExpired, E::kNoPhoto, E::kNotCard, qint64{30},
                       qint64{4242}}) {
        db.AddMainQueueRow(kT1, key);
        // Get, not Take: a skipped row returns -2 and must already be removed from the queue.
        const TRec r = acs.Get(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, -2) << key;
        EXPECT_TRUE(db.MainQueue().empty()) << key;
    }

    // The limit sits between 2999 and 3000: the first is skipped with -2, and the second is handed
    // out with state 1.
    for (int size : {2999, 3000}) {
        db.UpdatePhoto(E::kIvanov, TestPortrait(size, size));
        db.AddMainQueueRow(kT1, E::kIvanov);
        EXPECT_EQ(acs.Take(kT1).state, size < 3000 ? -2 : 1) << size;
        EXPECT_TRUE(db.MainQueue().empty());
    }
    // No event may come from the skips above, so the event checked below can only come from state
    // 7.
    EXPECT_TRUE(acs.events.empty());

    // A state no trigger writes is skipped and reported.
    db.AddMainQueueRow(kT1, E::kIvanov, 7);
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.MainQueue().empty());
    // Exactly one event, carrying the skip code, for the row whose state no trigger writes.
    EXPECT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
}

// Queues an earlier version made in both databases are upgraded with their
// rows; photo changes reach the main queue in the order queued, however the
// photo database reuses the space of rows gone before.
TEST(EraQueue, UpgradesBothQueuesAndMovesPhotoChangesInTheirOrder) {
    // Both _KeysState tables are created in the old layout, without a numbering column, and rows
    // are queued before configuration. Reconfigures must upgrade both and keep those rows. A drain
    // must then hand out main rows first, then photo rows in the order they were queued, even when
    // a later row sits in freed space ahead of them.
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

    // Removal of kIvanov placed behind freed space, then its creation; the drain must still give
    // 1:0 before 1:1.
    db.Photo().AddQueueRowBehindFreedSpace("\"_KeysState\"", true, kT1, E::kIvanov, 0);
    db.AddPhotoQueueRow(kT1, E::kIvanov, 1);
    // Drain results are "AcsKey:State": kPetr's main row, the old photo row of person 7, then
    // kIvanov's removal and creation.
    EXPECT_EQ(acs.Drain(kT1), QStringList({"2:0", "7:0", "1:0", "1:1"}));
    EXPECT_TRUE(acs.events.empty());
}

// Photo changes queued while the photo database's numbering trigger was
// missing reach the main queue in the order they were made, wherever churn of
// the photo queue put them: no creation overtakes the removal made before it.
TEST(EraQueue, UnnumberedPhotoChangesMoveInTheOrderTheyWereMadeIn) {
    // The photo database's numbering trigger is dropped, and rows are queued so that storage order
    // differs from the order made. The drain must hand them out in the order made, and the
    // terminal must end up equal to a refill.
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    // The terminal starts equal to a refill, so what the drain brings is the only difference to
    // compare afterwards.
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    db.Photo().Exec("DROP TRIGGER \"_KeysState_SeqSet\"");
    // Each in a transaction of its own; each removal behind rows that go
    // again, the creation after it in the space they freed.
    const QStringList made = {"1:0", "1:1", "2:0", "2:1", "6:0", "6:1"};
    for (const QString& row : made) {
        // Each entry is "key:state", split into the person ID and 0 or 1.
        const qint64 key = row.section(':', 0, 0).toLongLong();
        const int state = row.section(':', 1).toInt();
        // Removals go behind freed space and creations are added normally, so the creations can
        // come to lie before their own removals.
        if (state == 0)
            db.Photo().AddQueueRowBehindFreedSpace("\"_KeysState\"", true, kT1, key, state);
        else
            db.AddPhotoQueueRow(kT1, key, state);
    }
    QStringList natural;
    for (const auto& row : db.Photo().Exec("SELECT \"AcsKey\", \"State\" FROM \"_KeysState\"").rows)
        natural << SqlToText(row[0]) + ':' + SqlToText(row[1]);
    // Guards the test itself: if storage order happened to match `made`, the drain order would
    // prove nothing.
    ASSERT_NE(natural, made) << "the churn left the rows in the order made";

    QStringList handed;
    ASSERT_TRUE(DrainInto(acs.obj, kT1, terminal, &handed));
    // The drain must hand out exactly the order in which the rows were made, and no creation may
    // come before its removal.
    EXPECT_EQ(handed, made);
    EXPECT_TRUE(SamePersons(terminal, RefillOf(acs.obj)));
    EXPECT_TRUE(acs.events.empty());
}

// SyncDriver must keep a pending main-queue removal and queue one creation per qualifying key. In
// the photo queue it must keep a removal with the creation after it, and drop a lone creation that
// the refill already covers. Rows of other terminals stay. Two calls in a row give the same
// result.
TEST(EraQueue, SyncKeepsPendingRemovalsOfBothQueuesAndQueuesEveryQualifyingKey) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TAcsHarness acs = Acs(db);
    ASSERT_TRUE(acs.Install());
    // Removals stay: dropping one would leave a person on the terminal whom the refill does not
    // send.
    db.AddMainQueueRow(kT1, E::kGuest, 0);   // pending removals stay
    db.AddPhotoQueueRow(kT1, E::kIvanov, 1);  // a creation alone: the refill gives it
    db.AddPhotoQueueRow(kT1, E::kPetr, 0);
    db.AddPhotoQueueRow(kT1, E::kPetr, 1);
    db.AddPhotoQueueRow(kT2, E::kPetr, 1);

    // kPetr appears twice: it holds two usable keys, 1002 and 1003, and each qualifying key gets
    // its own creation.
    std::vector<TFbQueueRow> expected = QueueRows(E::kGuest, {0}, {kT1});
    for (qint64 key : {E::kIvanov, E::kPetr, E::kPetr, E::kNoExpiry, E::kNoPhoto})
        expected.push_back({QString::number(key), kT1, 1});
    const QString petr = QString::number(E::kPetr);
    // Run twice: the second SyncDriver must leave the queues as the first did, without doubling
    // the creations.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.MainQueue()), Sorted(expected)) << "after SyncDriver " << i + 1;
        // The photo queue reaches the terminal after the refill: its removal
        // stays, with the creation after it (a removal alone would take a
        // qualifying person off); only the creation without one goes.
        EXPECT_EQ(Sorted(db.PhotoQueue()), Sorted({{petr, kT1, 0}, {petr, kT1, 1}, {petr, kT2, 1}}));
    }
    // An empty IP is refused and raises no event.
    EXPECT_FALSE(acs.obj.SyncDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
