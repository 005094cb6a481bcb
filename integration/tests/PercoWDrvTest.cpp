// The PERCo-Web driver against the test MariaDB server on port 49001: what its
// triggers queue when the ACS changes users, cards and images, which queued
// users ProcessGetRec hands out, and the photo inside the data URI.
#include "AcsTriggerCases.h"
#include "AcsChangeSteps.h"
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
// Wraps one SQL statement as a change step that runs against the fixture, so SQL edits and image
// additions can share one list of steps.
const auto kSql = SqlChange<TPercoWFixture>;
// Builds a step that gives user id an image in the given field, using a generated portrait wrapped
// as a data URI. Only field 1 is the face the driver reads, so the same helper serves both the
// renewing cases and the ignored ones.
const auto kImage = [](qint64 id, int field) {
    return [=](TPercoWFixture& db) { db.AddImage(id, field, W::DataUri(W::Portrait(60))); };
};

// One instance per TriggerCase: a change to the ACS tables and the queue rows it must leave
// behind.
class PercoWTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(PercoWTriggers, QueueWhatChangedForEveryTerminal) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    // Both terminals are passed because the triggers queue each renewal once per installed
    // terminal, which is why every expected Renewals list is built with kBoth.
    ExpectTriggerQueues(db, GetParam(), kBoth);
}

// Every change of a row or column the refill reads renews the user it belongs
// to (a removal, then a creation), whatever the user's state: the hand-out
// decides. Images of other fields than the face (1) are not read.
INSTANTIATE_TEST_SUITE_P(
    Changes, PercoWTriggers,
    ::testing::Values(
        TriggerCase{"FacePhotoAdded", kImage(W::kBelova, 1), Renewals({W::kBelova}, kBoth)},
        TriggerCase{"OtherImageAdded", kImage(W::kIvanov, 3), {}},
        TriggerCase{"FacePhotoDeleted", kSql("DELETE FROM user_image WHERE user_id=1 AND field_id=1"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"OtherImageDeleted", kSql("DELETE FROM user_image WHERE user_id=1 AND field_id=2"), {}},
        TriggerCase{"FaceReplaced",
                    kSql("UPDATE user_image SET image=concat(image, 'AAAA') WHERE user_id=1 AND field_id=1"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"OtherImageMadeTheFace", kSql("UPDATE user_image SET field_id=1 WHERE user_id=1 AND field_id=2"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"OtherImageReplaced",
                    kSql("UPDATE user_image SET image=concat(image, 'AAAA') WHERE user_id=1 AND field_id=2"), {}},
        TriggerCase{"FaceGivenToAnother", kSql("UPDATE user_image SET user_id=6 WHERE user_id=1 AND field_id=1"),
                    Renewals({W::kIvanov, W::kBelova}, kBoth)},
        TriggerCase{"CardAdded", kSql("INSERT INTO user_card (user_id, identifier) VALUES (1, '100002')"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"CardDeleted", kSql("DELETE FROM user_card WHERE user_id=1"), Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"CardNumberChanged", kSql("UPDATE user_card SET identifier='100009' WHERE user_id=1"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"CardGivenToAnother", kSql("UPDATE user_card SET user_id=2 WHERE user_id=1"),
                    Renewals({W::kIvanov, W::kPetrova}, kBoth)},
        TriggerCase{"UserAdded",
                    kSql("INSERT INTO user (id, last_name, is_active, is_block, is_removed, user_type_id) "
                         "VALUES (20, 'Лось', 1, 0, 0, 1)"),
                    Renewals({20}, kBoth)},
        TriggerCase{"UserDeleted", kSql("DELETE FROM user WHERE id=1"), Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"Blocked", kSql("UPDATE user SET is_block=1 WHERE id=1"), Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"MadeAGuest", kSql("UPDATE user SET user_type_id=2 WHERE id=1"), Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"ValidityEnded", kSql("UPDATE user SET end_date='2020-01-01' WHERE id=1"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"Renamed", kSql("UPDATE user SET middle_name='Петрович' WHERE id=1"),
                    Renewals({W::kIvanov}, kBoth)},
        TriggerCase{"RewrittenUnchanged",
                    kSql("UPDATE user SET id=id, last_name=last_name, is_active=is_active, end_date=end_date"), {}}),
    [](const auto& i) { return std::string(i.param.name); });

// The three flags of kIvanov, from and to NULL as well as between values: any
// change renews the user, only an unchanged value (NULL included) does not.
TEST(PercoWColumnChanges, RenewOnAChangeFromOrToNull) {
    // The harness installs the driver on both terminals before any flag is touched, so each change
    // below is judged against triggers already in place.
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install(kBoth));
    // The two queue entries of one renewal for kIvanov, a removal (0) followed by a creation (1).
    // The refill's own rows also carry 1.
    const std::vector<std::pair<qint64, int>> renewed = {{W::kIvanov, 0}, {W::kIvanov, 1}};
    // Each entry gives a name, the value before, the value after and the expected queue rows. An
    // empty SqlValue is NULL. Only the two rows where before equals after, both 1 or both NULL,
    // expect nothing queued, so NULL-to-NULL counts as unchanged.
    const std::vector<TColumnChange> changes = {
        {"SetFromNull", {}, qint64(1), renewed},  {"ClearedToNull", qint64(1), {}, renewed},
        {"Set", qint64(0), qint64(1), renewed},   {"OtherValue", qint64(0), qint64(2), renewed},
        {"StillSet", qint64(1), qint64(1), {}},   {"StillNull", {}, {}, {}},
    };
    for (const char* flag : {"is_active", "is_block", "is_removed"}) {
        SCOPED_TRACE(flag);
        // The column name is spliced into the text, and :v is bound to each change's before and
        // after values in turn.
        const QByteArray update = QByteArray("UPDATE user SET ") + flag + "=:v WHERE id=1";
        ExpectColumnChanges(acs, db, kBoth, update.constData(), changes);
    }
}

// ---- ProcessGetRec ----

// Who among the queued users is handed out, with and without the guest-group
// switch: only those the refill takes.
TEST(PercoWGetRec, HandsOutOnlyUsersTheRefillTakes) {
    // state is the outcome the take must report: 1 means handed out and -2 means skipped.
    struct Case {
        const char* name;
        qint64 key;
        bool guestGr;
        int state;
    };
    // The switch only widens the hand-out to guests. kSidorov flips from -2 to 1 with it, while
    // the type 3 user, the blocked user and the others stay at -2 either way. A key with no user
    // row, 999, is skipped rather than failing.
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
        // The switch is changed on the live object between cases, with no reinstall, so the
        // hand-out reads it on each take.
        acs.obj.SetGuestGr(c.guestGr);
        db.FillQueue(kT1, c.key);
        EXPECT_EQ(acs.Take(kT1).state, c.state);
        // The queued row is consumed whether the user was handed out or skipped, so a skip never
        // leaves a row to retry.
        EXPECT_TRUE(db.Queue().empty());
    }
    // A queued addition of a user deactivated or removed since, or whose flag is
    // NULL, is skipped.
    for (const char* flag : {"is_active=0", "is_removed=1", "is_active=NULL", "is_block=NULL", "is_removed=NULL"}) {
        SCOPED_TRACE(flag);
        // Each pass starts from an active, unblocked, not removed kIvanov and then applies the one
        // flag value under test. Three of the five values are NULL, and these must be skipped just
        // like the explicit 0 and 1.
        db.Exec(QString("UPDATE user SET is_active=1, is_block=0, is_removed=0, %1 WHERE id=1").arg(flag));
        // _KeysState is emptied so that nothing an earlier pass left behind for kT1 affects this
        // pass.
        db.Exec("DELETE FROM _KeysState");
        db.FillQueue(kT1, W::kIvanov);
        EXPECT_EQ(acs.Get(kT1).state, -2);
        EXPECT_TRUE(db.Queue().empty());
    }
    // Skips are silent. Only an undecodable photo, as in PhotoRules, raises an event.
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoWGetRec, HandsOutShortNameCardAsStoredAndDecodedPhoto) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    // The fourth argument is the card type. The expected identifiers below are the stored strings
    // unchanged, so this type must not reformat them.
    TAcsHarness acs(db.DriverType(), db, 4);  // the card number is handed out as stored, whatever the type
    ASSERT_TRUE(acs.Install({kT1}));
    struct Case {
        qint64 key;
        const char* shortFio;
        const char* card;
    };
    // The expected short names are the last name plus the first name's initial, for example
    // "Иванов И." for kIvanov.
    for (const Case& c : {Case{W::kIvanov, "Иванов И.", "100001"}, Case{W::kBoris, "Борис С.", "800001"}}) {
        SCOPED_TRACE(c.key);
        db.FillQueue(kT1, c.key);
        const TRec r = acs.Take(kT1);
        ASSERT_EQ(r.state, 1);
        EXPECT_EQ(r.acsKey, QString::number(c.key));
        EXPECT_EQ(r.shortFio, c.shortFio);
        EXPECT_EQ(r.identifier, c.card);
        // SeedUsers is indexed from zero while user ids start at 1, so key 1 selects the first
        // seeded user. The handed-out portrait must equal the seeded raw bytes, meaning the data
        // URI was base64-decoded.
        EXPECT_EQ(r.portret, W::SeedUsers()[static_cast<std::size_t>(c.key - 1)].photo);
        // The decoded bytes must also load as a JPEG, which shows the portrait is a usable image
        // and not the URI text.
        EXPECT_FALSE(QImage::fromData(r.portret, "JPEG").isNull());
    }
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoWGetRec, PhotoRules) {
    // 4000 bytes produced by a formula, above the 3000-byte size that the cases below show to be
    // the smallest accepted. They are handed out as decoded even under an image/png header, so the
    // media type in the URI is not checked.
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
    // The rules traced: the base64 payload is decoded even without the ";base64," marker. A
    // payload of 2999 bytes is skipped (-2) though still decoded into portret, while 3000 bytes
    // passes. Text that is not base64 gives an empty portret and one reported event.
    const Case cases[] = {
        {"png data URI", "data:image/png;base64," + QString::fromLatin1(png.toBase64()), 1, png, false},
        {"without base64 marker", "jpeg::" + QString::fromLatin1(W::Portrait(70).toBase64()), 1, W::Portrait(70),
         false},
        {"2999 bytes", W::DataUri(W::Portrait(71, 2999)), -2, W::Portrait(71, 2999), false},
        {"3000 bytes", W::DataUri(W::Portrait(72, 3000)), 1, W::Portrait(72, 3000), false},
        {"no Base64", "data:image/jpeg;base64,не фото", -2, {}, true},
    };
    // No terminal is installed yet, so the users and images added below are not queued for kT1.
    // Each user reaches the queue only through FillQueue, and one Take empties it.
    ZV_ACS_DB(db, TPercoWFixture, false);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install());
    // Ids start from 21 (the first ++id), so they stay clear of the seeded ones. The reset to 20
    // below makes the second loop visit the same ids in the same order as the cases.
    qint64 id = 20;
    for (const Case& c : cases) {
        // Every user gets the same card and names, so the photo alone decides each outcome.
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
        // ok stays true even for the skipped and the reported cases: a bad photo skips the user
        // without failing the call.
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
    // A fresh harness per switch value, so the guest setting is fixed from construction onwards.
    for (bool guestGr : {false, true}) {
        SCOPED_TRACE(guestGr);
        TAcsHarness acs(db.DriverType(), db, 1, guestGr);
        QString msg;
        ASSERT_TRUE(acs.Connect(&msg));
        // The count equals the number of expected queue rows: 4 without guests, because kPetrova's
        // two cards count twice, and 5 once kSidorov the guest is included.
        EXPECT_EQ(msg, QString("Акт. сотр. с ключом %1").arg(guestGr ? 5 : 4));
        ASSERT_TRUE(acs.obj.BDConfig());
        ASSERT_TRUE(acs.obj.AddDriver(kT1));
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        // The refill queues one creation row per card, which is why kPetrova appears twice.
        std::vector<TQueueRow> expected = {{W::kIvanov, kT1, 1}, {W::kPetrova, kT1, 1}, {W::kPetrova, kT1, 1},
                                           {W::kBoris, kT1, 1}};
        if (guestGr)
            expected.push_back({W::kSidorov, kT1, 1});
        // Both sides are sorted because only the set of rows matters, not the order the refill
        // wrote them in.
        EXPECT_EQ(Sorted(db.Queue()), Sorted(expected));
        EXPECT_TRUE(acs.events.empty());
    }
}

// ---- after the queue drains, the terminal holds what a refill gives ----

struct TDrainCase {
    const char* name;
    std::vector<std::function<void(TPercoWFixture&)>> steps;
};

// gtest uses this to print a failing parameter as its name instead of raw bytes.
void PrintTo(const TDrainCase& c, std::ostream* os) {
    *os << c.name;
}

class PercoWDrain : public ::testing::TestWithParam<TDrainCase> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the users, cards,
// names and photos a refill of an empty terminal gives.
TEST_P(PercoWDrain, TerminalHoldsWhatARefillGives) {
    // Each drain case first round-trips a flag through NULL with an unrelated change in between.
    // The image added in field 3 is not read, so it must not disturb what the terminal holds once
    // the flag is restored.
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    // SyncDriver fills the terminal first, so each step is checked as an incremental change to a
    // full terminal.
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

// ---- each change as the ACS makes it, with the user it is about ----

using TUserSteps = zv::testing::TDrainCase<TPercoWFixture>;

class PercoWUsers : public ::testing::TestWithParam<TUserSteps> {};

// A synchronised terminal, then after each step drained into: it holds what a
// fresh refill gives, and the step's user or not.
TEST_P(PercoWUsers, TerminalHoldsWhatARefillGivesAfterEachChange) {
    ZV_ACS_DB(db, TPercoWFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // Each step names the user it touches and whether that user must be on the terminal
    // afterwards.
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

// end_date is far in the future and the type is 1, so once the user has a card and a face nothing
// else keeps them off the terminal.
const char* const kNewUser =
    "INSERT INTO user (id, last_name, first_name, is_active, is_block, is_removed, user_type_id, end_date)\n"
    "VALUES (20, 'Лось', 'Юрий', 1, 0, 0, 1, '2099-01-01')";
const char* const kNewUserCard = "INSERT INTO user_card (user_id, identifier) VALUES (20, '2020')";
// The face is copied from user 2's image, so the new user gets a photo the hand-out accepts.
const char* const kNewUserFace =
    "INSERT INTO user_image (user_id, field_id, image) SELECT 20, 1, image FROM user_image WHERE user_id=2";

// In the first two cases the user appears on the terminal only at the third step, whatever the
// order. A user needs the user row, a card and a face together.
INSTANTIATE_TEST_SUITE_P(
    Changes, PercoWUsers,
    ::testing::Values(
        TUserSteps{"NewUserCardThenFace",
                   {{"user", kSql(kNewUser), 20, false},
                    {"card", kSql(kNewUserCard), 20, false},
                    {"face", kSql(kNewUserFace), 20, true}}},
        TUserSteps{"FaceAndCardBeforeTheUser",
                   {{"face", kSql(kNewUserFace), 20, false},
                    {"card", kSql(kNewUserCard), 20, false},
                    {"user", kSql(kNewUser), 20, true}}},
        TUserSteps{"BlockedAndUnblocked",
                   {{"blocked", kSql("UPDATE user SET is_block=1 WHERE id=1"), W::kIvanov, false},
                    {"unblocked", kSql("UPDATE user SET is_block=0 WHERE id=1"), W::kIvanov, true}}},
        TUserSteps{"OneOfTwoCardsRemovedThenTheLast",
                   {{"one card", kSql("DELETE FROM user_card WHERE id=2"), W::kPetrova, true},
                    {"the last card", kSql("DELETE FROM user_card WHERE id=3"), W::kPetrova, false}}},
        TUserSteps{"DeactivatedRemovedAndMadeAGuest",
                   {{"deactivated", kSql("UPDATE user SET is_active=0 WHERE id=1"), W::kIvanov, false},
                    {"active", kSql("UPDATE user SET is_active=1 WHERE id=1"), W::kIvanov, true},
                    {"removed", kSql("UPDATE user SET is_removed=1 WHERE id=1"), W::kIvanov, false},
                    {"restored", kSql("UPDATE user SET is_removed=0 WHERE id=1"), W::kIvanov, true},
                    {"a guest", kSql("UPDATE user SET user_type_id=2 WHERE id=1"), W::kIvanov, false},
                    {"an employee", kSql("UPDATE user SET user_type_id=1 WHERE id=1"), W::kIvanov, true}}},
        TUserSteps{"ValidityEndedByAnUpdate",
                   {{"ended", kSql("UPDATE user SET end_date='2020-01-01' WHERE id=1"), W::kIvanov, false},
                    {"extended", kSql("UPDATE user SET end_date='2099-01-01' WHERE id=1"), W::kIvanov, true}}},
        TUserSteps{"UserRowDeletedAndAddedAgain",
                   {{"deleted", kSql("DELETE FROM user WHERE id=1"), W::kIvanov, false},
                    {"added again",
                     kSql("INSERT INTO user (id, last_name, is_active, is_block, is_removed, user_type_id, end_date) "
                          "VALUES (1, 'Иванов', 1, 0, 0, 1, '2099-01-01')"),
                     W::kIvanov, true}}},
        TUserSteps{"RenamedNewCardNumberAndFace",
                   {{"renamed", kSql("UPDATE user SET first_name='Пётр' WHERE id=1"), W::kIvanov, true},
                    {"card number", kSql("UPDATE user_card SET identifier='100009' WHERE user_id=1"), W::kIvanov, true},
                    {"face", kSql("UPDATE user_image SET image=(SELECT image FROM (SELECT image FROM user_image "
                                  "WHERE user_id=2 AND field_id=1) i) WHERE user_id=1 AND field_id=1"),
                     W::kIvanov, true}}},
        TUserSteps{"TwoChangesInOneTransaction",
                   {{"card replaced",
                     InOneTransaction<TPercoWFixture>({"DELETE FROM user_card WHERE user_id=1",
                                                       "INSERT INTO user_card (user_id, identifier) VALUES (1, '100009')"}),
                     W::kIvanov, true},
                    {"blocked and renamed",
                     InOneTransaction<TPercoWFixture>({"UPDATE user SET is_block=1 WHERE id=1",
                                                       "UPDATE user SET last_name='Иванов-Петров' WHERE id=1"}),
                     W::kIvanov, false}}},
        // Each transaction takes one of Petrova's two cards; neither sees the other's.
        TUserSteps{"TwoConcurrentTransactions",
                   {{"both cards deleted",
                     Concurrently<TPercoWFixture>({"DELETE FROM user_card WHERE id=2"},
                                                  {"DELETE FROM user_card WHERE id=3"}),
                     W::kPetrova, false},
                    {"a card and the face, the face first",
                     Concurrently<TPercoWFixture>(
                         {"INSERT INTO user_card (user_id, identifier) VALUES (2, '200009')"},
                         {"UPDATE user_image SET image=(SELECT image FROM (SELECT image FROM user_image "
                          "WHERE user_id=1 AND field_id=1) i) WHERE user_id=2 AND field_id=1"},
                         false),
                     W::kPetrova, true}}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- a seeded run of random changes ----

std::vector<TRandomOp<TPercoWFixture>> RandomOps() {
    static const std::vector<QString> images = {W::DataUri(W::Portrait(41)), W::DataUri(W::Portrait(42)),
                                                W::DataUri(W::Portrait(43, 2999))};
    static const std::vector<SqlValue> flags = {qint64{0}, qint64{1}, SqlValue{}};
    static const std::vector<SqlValue> types = {qint64{1}, qint64{2}, qint64{3}};
    static const std::vector<SqlValue> dates = {QDate::currentDate().addYears(1).toString(Qt::ISODate),
                                                QDate::currentDate().toString(Qt::ISODate),
                                                QDate(2020, 3, 1).toString(Qt::ISODate), SqlValue{}};
    static const std::vector<SqlValue> names = {QString("Иванов"), QString("иванов"), QString(""), SqlValue{}};
    static const std::vector<SqlValue> cards = {QString("100001"), QString("100002"), QString("200001"),
                                                QString("")};
    static const std::vector<QString> flagColumns = {"is_active", "is_block", "is_removed"};
    static const std::vector<QString> nameColumns = {"last_name", "first_name", "middle_name"};
    // Ids come from a small range so that operations keep hitting seeded users and colliding with
    // each other.
    const auto id = [](std::mt19937& g) { return Pick(g, 1, 10); };
    // A new user with every column drawn at random. When the id already exists the insert fails,
    // which the run counts among the refused changes.
    const auto addUser = [=](TPercoWFixture& db, std::mt19937& g, qint64 k) {
        db.Exec("INSERT INTO user (id, last_name, first_name, middle_name, is_active, is_block, is_removed,\n"
                "user_type_id, end_date) VALUES (:id, :last, :first, :middle, :active, :block, :removed, :type, :end)",
                {k, Pick(g, names), Pick(g, names), Pick(g, names), Pick(g, flags), Pick(g, flags), Pick(g, flags),
                 Pick(g, types), Pick(g, dates)});
    };
    return WithTransactions<TPercoWFixture>({
        {"user added", [=](auto& db, auto& g) { addUser(db, g, id(g)); }},
        {"user deleted", [=](auto& db, auto& g) { db.Exec("DELETE FROM user WHERE id=:id", {id(g)}); }},
        {"user deleted and added again",
         [=](auto& db, auto& g) {
             // The same key is deleted and re-added, so the new row may differ from the old one in
             // every column while keeping its id.
             const qint64 k = id(g);
             db.Exec("DELETE FROM user WHERE id=:id", {k});
             addUser(db, g, k);
         }},
        {"flag", [=](auto& db, auto& g) {
             db.Exec("UPDATE user SET " + Pick(g, flagColumns) + "=:v WHERE id=:id", {Pick(g, flags), id(g)});
         }},
        {"type",
         [=](auto& db, auto& g) { db.Exec("UPDATE user SET user_type_id=:v WHERE id=:id", {Pick(g, types), id(g)}); }},
        {"validity",
         [=](auto& db, auto& g) { db.Exec("UPDATE user SET end_date=:v WHERE id=:id", {Pick(g, dates), id(g)}); }},
        {"renamed", [=](auto& db, auto& g) {
             db.Exec("UPDATE user SET " + Pick(g, nameColumns) + "=:v WHERE id=:id", {Pick(g, names), id(g)});
         }},
        {"user renumbered",
         [=](auto& db, auto& g) { db.Exec("UPDATE user SET id=:to WHERE id=:from", {id(g), id(g)}); }},
        {"card added", [=](auto& db, auto& g) {
             db.Exec("INSERT INTO user_card (user_id, identifier) VALUES (:id, :card)", {id(g), Pick(g, cards)});
         }},
        {"card deleted",
         [=](auto& db, auto& g) { db.Exec("DELETE FROM user_card WHERE user_id=:id LIMIT 1", {id(g)}); }},
        {"card number changed", [=](auto& db, auto& g) {
             db.Exec("UPDATE user_card SET identifier=:v WHERE user_id=:id LIMIT 1", {Pick(g, cards), id(g)});
         }},
        {"card moved", [=](auto& db, auto& g) {
             db.Exec("UPDATE user_card SET user_id=:to WHERE user_id=:from LIMIT 1", {id(g), id(g)});
         }},
        {"image added",
         [=](auto& db, auto& g) { db.AddImage(id(g), static_cast<int>(Pick(g, 1, 2)), Pick(g, images)); }},
        {"image deleted",
         [=](auto& db, auto& g) { db.Exec("DELETE FROM user_image WHERE user_id=:id LIMIT 1", {id(g)}); }},
        {"face replaced", [=](auto& db, auto& g) {
             db.Exec("UPDATE user_image SET image=:v WHERE user_id=:id LIMIT 1", {Pick(g, images), id(g)});
         }},
        {"image field changed", [=](auto& db, auto& g) {
             db.Exec("UPDATE user_image SET field_id=:v WHERE user_id=:id LIMIT 1", {Pick(g, 1, 2), id(g)});
         }},
        {"image moved", [=](auto& db, auto& g) {
             db.Exec("UPDATE user_image SET user_id=:to WHERE user_id=:from LIMIT 1", {id(g), id(g)});
         }},
    });
}

// Random changes of users, cards and images, each followed by draining the
// terminal: it always holds what a fresh refill gives, with and without guests.
TEST(PercoWRandom, TerminalHoldsWhatARefillGivesAfterEachChange) {
    for (const bool guestGr : {false, true}) {
        SCOPED_TRACE(guestGr);
        ZV_ACS_DB(db, TPercoWFixture, true);
        TAcsHarness acs(db.DriverType(), db, 1, guestGr);
        ASSERT_TRUE(acs.Install({kT1}));
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        const TRandomRunResult r =
            RunRandomChanges(acs.obj, kT1, db, RandomOps(), guestGr ? 4242 : 20260529, 200);
        EXPECT_EQ(r.differences, 0) << r.changes << " changes, " << r.refused << " refused" << r.firstDifferences;
        // More than 150 of the 200 must take effect, so refused operations such as duplicate ids
        // cannot empty the run of real changes.
        EXPECT_GT(r.changes, 150);
        EXPECT_TRUE(acs.events.empty());
    }
}

}  // namespace
