// The PERCo-Web driver against the test MariaDB server on port 49001: what its
// triggers queue when the ACS changes users, cards and images, which queued
// users ProcessGetRec hands out, and the photo inside the data URI.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "PercoWFixture.h"

#include <QImage>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using W = TPercoWFixture;

// ---- triggers ----

using TriggerCase = TTriggerCase<TPercoWFixture>;
const auto kSql = SqlChange<TPercoWFixture>;
const auto kImage = [](qint64 id, int field) {
    return [=](TPercoWFixture& db) { db.AddImage(id, field, W::DataUri(W::Portrait(60))); };
};

class PercoWTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(PercoWTriggers, QueueWhatChangedForEveryTerminal) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    ExpectTriggerQueues(db, GetParam(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PercoWTriggers,
    ::testing::Values(
        TriggerCase{"FacePhotoAdded", kImage(W::kBelova, 1), Rows(W::kBelova, kBoth, {1})},
        TriggerCase{"OtherImageAdded", kImage(W::kIvanov, 3), Rows(W::kIvanov, kBoth, {1})},
        TriggerCase{"FacePhotoDeleted", kSql("DELETE FROM user_image WHERE user_id=1 AND field_id=1"),
                    Rows(W::kIvanov, kBoth, {0})},
        // The face stays: the user stays on the terminals.
        TriggerCase{"OtherImageDeleted", kSql("DELETE FROM user_image WHERE user_id=1 AND field_id=2"), {}},
        TriggerCase{"CardAdded", kSql("INSERT INTO user_card (user_id, identifier) VALUES (1, '100002')"),
                    Rows(W::kIvanov, kBoth, {1})},
        TriggerCase{"CardOfUserWithoutFaceAdded",
                    kSql("INSERT INTO user_card (user_id, identifier) VALUES (6, '600002')"), {}},
        TriggerCase{"CardDeleted", kSql("DELETE FROM user_card WHERE user_id=1"), Rows(W::kIvanov, kBoth, {0})},
        TriggerCase{"Blocked", kSql("UPDATE user SET is_block=1 WHERE id=1"), Rows(W::kIvanov, kBoth, {0})},
        TriggerCase{"Deactivated", kSql("UPDATE user SET is_active=0 WHERE id=1"), Rows(W::kIvanov, kBoth, {0})},
        TriggerCase{"Removed", kSql("UPDATE user SET is_removed=1 WHERE id=1"), Rows(W::kIvanov, kBoth, {0})},
        TriggerCase{"BlockedAndDeactivatedAtOnce", kSql("UPDATE user SET is_block=1, is_active=0 WHERE id=1"),
                    Rows(W::kIvanov, kBoth, {0})},
        TriggerCase{"Unblocked", kSql("UPDATE user SET is_block=0 WHERE id=4"), Rows(W::kKozlova, kBoth, {1})},
        TriggerCase{"RenamedAndExtended",
                    kSql("UPDATE user SET last_name='Иванов-Петров', end_date='2099-01-01' WHERE id=1"), {}}),
    [](const auto& i) { return std::string(i.param.name); });

// The three flags of kIvanov, from and to NULL as well as between values, read
// as the refill reads them: only is_block 0 and is_removed 0 let a user in, so
// NULL keeps one out like 1 does; only is_active 1 does.
TEST(PercoWColumnChanges, QueueAChangeFromOrToNullAsTheRefillReadsIt) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install(kBoth));
    const qint64 k = W::kIvanov;
    const std::vector<TColumnChange> offWhenSet = {
        {"SetFromNull", {}, qint64(1), {}},        {"ClearedToNull", qint64(1), {}, {}},
        {"Set", qint64(0), qint64(1), {{k, 0}}},   {"Cleared", qint64(1), qint64(0), {{k, 1}}},
        {"StillSet", qint64(1), qint64(1), {}},     {"NullToClear", {}, qint64(0), {{k, 1}}},
        {"ClearToNull", qint64(0), {}, {{k, 0}}},  {"OtherValue", qint64(0), qint64(2), {{k, 0}}},
    };
    ExpectColumnChanges(acs, db, kBoth, "UPDATE user SET is_block=:v WHERE id=1", offWhenSet);
    ExpectColumnChanges(acs, db, kBoth, "UPDATE user SET is_removed=:v WHERE id=1", offWhenSet);
    ExpectColumnChanges(acs, db, kBoth, "UPDATE user SET is_active=:v WHERE id=1",
                        {
                            {"ActiveFromNull", {}, qint64(1), {{k, 1}}},
                            {"ActiveToNull", qint64(1), {}, {{k, 0}}},
                            {"Activated", qint64(0), qint64(1), {{k, 1}}},
                            {"Deactivated", qint64(1), qint64(0), {{k, 0}}},
                            {"StillActive", qint64(1), qint64(1), {}},
                            {"InactiveToNull", qint64(0), {}, {}},
                        });
}

// ---- ProcessGetRec ----

// Who among the queued users is handed out, with and without the guest-group
// switch: only those the refill takes.
TEST(PercoWGetRec, HandsOutOnlyUsersTheRefillTakes) {
    struct Case {
        const char* name;
        qint64 key;
        bool guestGr;
        int state;
    };
    const Case cases[] = {
        {"employee", W::kIvanov, false, 1},
        {"guest", W::kSidorov, false, -2},
        {"guest with the switch", W::kSidorov, true, 1},
        {"user type 3", W::kZaitsev, false, -2},
        {"user type 3 with the switch", W::kZaitsev, true, -2},
        {"blocked", W::kKozlova, true, -2},
        {"validity ended", W::kOrlov, false, -2},
        {"no image", W::kBelova, false, -2},
        {"unknown user", 999, false, -2},
    };
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acs.obj.SetGuestGr(c.guestGr);
        db.FillQueue(kT1, c.key);
        EXPECT_EQ(acs.Take(kT1).state, c.state);
        EXPECT_TRUE(db.Queue().empty());
    }
    // A queued addition of a user deactivated or removed since, or whose flag is
    // NULL, is skipped.
    for (const char* flag : {"is_active=0", "is_removed=1", "is_active=NULL", "is_block=NULL", "is_removed=NULL"}) {
        SCOPED_TRACE(flag);
        db.Exec(QString("UPDATE user SET is_active=1, is_block=0, is_removed=0, %1 WHERE id=1").arg(flag));
        db.Exec("DELETE FROM _KeysState");
        db.FillQueue(kT1, W::kIvanov);
        EXPECT_EQ(acs.Get(kT1).state, -2);
        EXPECT_TRUE(db.Queue().empty());
    }
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoWGetRec, HandsOutShortNameCardAsStoredAndDecodedPhoto) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db, 4);  // the card number is handed out as stored, whatever the type
    ASSERT_TRUE(acs.Install({kT1}));
    struct Case {
        qint64 key;
        const char* shortFio;
        const char* card;
    };
    for (const Case& c : {Case{W::kIvanov, "Иванов И.", "100001"}, Case{W::kBoris, "Борис С.", "800001"}}) {
        SCOPED_TRACE(c.key);
        db.FillQueue(kT1, c.key);
        const TRec r = acs.Take(kT1);
        ASSERT_EQ(r.state, 1);
        EXPECT_EQ(r.acsKey, QString::number(c.key));
        EXPECT_EQ(r.shortFio, c.shortFio);
        EXPECT_EQ(r.identifier, c.card);
        EXPECT_EQ(r.portret, W::SeedUsers()[static_cast<std::size_t>(c.key - 1)].photo);
        EXPECT_FALSE(QImage::fromData(r.portret, "JPEG").isNull());
    }
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoWGetRec, PhotoRules) {
    const QByteArray png = [] {
        QByteArray b(4000, '\0');
        for (int i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 13);
        return b;
    }();
    struct Case {
        const char* name;
        QString image;
        int state;
        QByteArray portret;
        bool reported;
    };
    const Case cases[] = {
        {"png data URI", "data:image/png;base64," + QString::fromLatin1(png.toBase64()), 1, png, false},
        {"without base64 marker", "jpeg::" + QString::fromLatin1(W::Portrait(70).toBase64()), 1, W::Portrait(70),
         false},
        {"2999 bytes", W::DataUri(W::Portrait(71, 2999)), -2, W::Portrait(71, 2999), false},
        {"3000 bytes", W::DataUri(W::Portrait(72, 3000)), 1, W::Portrait(72, 3000), false},
        {"no Base64", "data:image/jpeg;base64,не фото", -2, {}, true},
    };
    ZV_ACS_DB(db, TPercoWFixture, false);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install());
    qint64 id = 20;
    for (const Case& c : cases) {
        TPercoWUser u{.id = ++id, .lastName = "Лось", .firstName = "Юрий", .cards = {"4242"}};
        db.AddUser(u);
        db.AddImage(id, 1, c.image);
    }
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acs.events.clear();
        db.FillQueue(kT1, ++id);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.portret, c.portret);
        EXPECT_TRUE(db.Queue().empty());
        if (c.reported)
            EXPECT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
        else
            EXPECT_TRUE(acs.events.empty());
    }
}

// The guest-group switch widens the count and the refill to guests.
TEST(PercoWGuests, CountedAndRefilledOnlyWithTheSwitch) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    for (bool guestGr : {false, true}) {
        SCOPED_TRACE(guestGr);
        TAcsHarness acs(db.DriverType(), db, 1, guestGr);
        QString msg;
        ASSERT_TRUE(acs.Connect(&msg));
        EXPECT_EQ(msg, QString("Акт. сотр. с ключом %1").arg(guestGr ? 5 : 4));
        ASSERT_TRUE(acs.obj.BDConfig());
        ASSERT_TRUE(acs.obj.AddDriver(kT1));
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        std::vector<TQueueRow> expected = {{W::kIvanov, kT1, 1}, {W::kPetrova, kT1, 1}, {W::kPetrova, kT1, 1},
                                           {W::kBoris, kT1, 1}};
        if (guestGr)
            expected.push_back({W::kSidorov, kT1, 1});
        EXPECT_EQ(Sorted(db.Queue()), Sorted(expected));
        EXPECT_TRUE(acs.events.empty());
    }
}

// ---- after the queue drains, the terminal holds what a refill gives ----

struct TDrainCase {
    const char* name;
    std::vector<std::function<void(TPercoWFixture&)>> steps;
};

void PrintTo(const TDrainCase& c, std::ostream* os) {
    *os << c.name;
}

class PercoWDrain : public ::testing::TestWithParam<TDrainCase> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the users, cards,
// names and photos a refill of an empty terminal gives.
TEST_P(PercoWDrain, TerminalHoldsWhatARefillGives) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainChanges(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PercoWDrain,
    ::testing::Values(
        TDrainCase{"ActiveToNullNewImageActive",
                   {kSql("UPDATE user SET is_active=NULL WHERE id=1"), kImage(W::kIvanov, 3),
                    kSql("UPDATE user SET is_active=1 WHERE id=1")}},
        TDrainCase{"BlockToNullNewImageUnblocked",
                   {kSql("UPDATE user SET is_block=NULL WHERE id=1"), kImage(W::kIvanov, 3),
                    kSql("UPDATE user SET is_block=0 WHERE id=1")}},
        TDrainCase{"RemovedToNullNewCard",
                   {kSql("UPDATE user SET is_removed=NULL WHERE id=1"),
                    kSql("INSERT INTO user_card (user_id, identifier) VALUES (1, '100002')"),
                    kSql("UPDATE user SET is_removed=0 WHERE id=1")}},
        TDrainCase{"BlockedNewImageUnblocked",
                   {kSql("UPDATE user SET is_block=1 WHERE id=2"), kImage(W::kPetrova, 3),
                    kSql("UPDATE user SET is_block=0 WHERE id=2")}},
        TDrainCase{"NewImageOfExpiredUser", {kImage(W::kOrlov, 3)}},
        TDrainCase{"NewImageOfUserType3", {kImage(W::kZaitsev, 3)}},
        TDrainCase{"NewCardOfGuest", {kSql("INSERT INTO user_card (user_id, identifier) VALUES (3, '300002')")}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
