// The Sigur driver against the test MariaDB server on port 3305: what its
// triggers queue when the ACS changes persons and photos, and what
// ProcessGetRec hands out.
#include "AcsTriggerCases.h"
#include "AcsChangeSteps.h"
#include "SigurFixture.h"

#include <QImage>

using namespace zv;
using namespace zv::testing;

namespace {

// Addresses of the two terminals. The trigger tests expect each change queued once per address in
// kBoth. The drain and hand-out tests register only kT1.
const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using S = TSigurFixture;

// ---- triggers ----

using TriggerCase = TTriggerCase<TSigurFixture>;
// kSql turns an SQL statement into a change step on the fixture. kPhoto builds the same kind of
// step for an insert into photo.
const auto kSql = SqlChange<TSigurFixture>;
// The raster passes through BytesOrNull. The PhotoRowWithoutRaster case hands an empty array here
// and still expects its person renewed, like a real photo.
const auto kPhoto = [](qint64 id, const QByteArray& raster) {
    // id and raster are captured by copy, so the returned step stays valid after kPhoto returns
    // and can run later, when the case's change is applied.
    return [=](TSigurFixture& db) {
        db.Exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, :p)", {id, BytesOrNull(raster)});
    };
};

// Each TriggerCase supplies a name (also used as the test name), a change step and the queue rows
// expected after it.
class SigurTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(SigurTriggers, QueueWhatChangedForEveryTerminal) {
    // The last argument is true here and false only in SkipsPersonsWithoutKeyOrUsablePhoto, the
    // one test that adds its own persons with db.AddPerson.
    ZV_ACS_DB(db, TSigurFixture, true);
    // The expected queue rows are built for kBoth, so a change queued for only one of the two
    // registered terminals fails.
    ExpectTriggerQueues(db, GetParam(), kBoth);
}

// Every change of a row or column the refill reads renews the person it
// belongs to (a removal, then a creation), whatever the person's state: the
// hand-out decides. An update that changes nothing read renews nothing.
INSTANTIATE_TEST_SUITE_P(
    Changes, SigurTriggers,
    ::testing::Values(
        TriggerCase{"PhotoOfPersonWithKey", kPhoto(S::kOrlov, S::Portrait(50)), Renewals({S::kOrlov}, kBoth)},
        TriggerCase{"PhotoBeforeThePerson", kPhoto(20, S::Portrait(51)), Renewals({20}, kBoth)},
        TriggerCase{"PhotoRowWithoutRaster", kPhoto(S::kOrlov, {}), Renewals({S::kOrlov}, kBoth)},
        TriggerCase{"PhotoReplaced", kSql("UPDATE photo SET HIRES_RASTER=concat(HIRES_RASTER, 'x') WHERE ID=1"),
                    Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"PhotoMoved", kSql("UPDATE photo SET ID=5 WHERE ID=1"),
                    Renewals({S::kIvanov, S::kOrlov}, kBoth)},
        TriggerCase{"PhotoRewrittenUnchanged", kSql("UPDATE photo SET HIRES_RASTER=HIRES_RASTER, ID=ID"), {}},
        TriggerCase{"PhotoDeleted", kSql("DELETE FROM photo WHERE ID=1"), Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"PersonAdded",
                    kSql("INSERT INTO personal (id, name, STATUS, CODEKEY) VALUES (20, 'Лось Ю.', 'AVAILABLE', NULL)"),
                    Renewals({20}, kBoth)},
        TriggerCase{"PersonDeleted", kSql("DELETE FROM personal WHERE id=1"), Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"PersonRenumbered", kSql("UPDATE personal SET id=20 WHERE id=1"),
                    Renewals({S::kIvanov, 20}, kBoth)},
        TriggerCase{"Dismissed", kSql("UPDATE personal SET STATUS='FIRED' WHERE id=1"),
                    Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"KeyChanged", kSql("UPDATE personal SET CODEKEY=x'18654321' WHERE id=1"),
                    Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"Renamed", kSql("UPDATE personal SET name='Иванов-Петров И.И.' WHERE id=1"),
                    Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"RenamedInOtherCase", kSql("UPDATE personal SET name='ИВАНОВ И.И.' WHERE id=1"),
                    Renewals({S::kIvanov}, kBoth)},
        TriggerCase{"PersonRewrittenUnchanged",
                    kSql("UPDATE personal SET id=id, name=name, STATUS=STATUS, CODEKEY=CODEKEY"), {}}),
    [](const auto& i) { return std::string(i.param.name); });

// The status and the key of kIvanov, from and to NULL as well as between
// values: any change renews the person, only an unchanged value does not.
TEST(SigurColumnChanges, RenewOnAChangeFromOrToNullLikeOneBetweenValues) {
    // One database and one installation serve both ExpectColumnChanges calls below. Each case
    // there sets its own starting value before the change, so the cases do not depend on each
    // other's order.
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    // Registers both terminals, so every expected renewal below has rows for kT1 and kT2.
    ASSERT_TRUE(acs.Install(kBoth));
    // A renewal as the queue holds it: the person's id with state 0, then with state 1. This is
    // the removal-then-creation pair the trigger cases also expect.
    const std::vector<std::pair<qint64, int>> renewed = {{S::kIvanov, 0}, {S::kIvanov, 1}};
    // Kept as QString values so that {} in the table below can stand apart from a real status.
    const QString available = "AVAILABLE", fired = "FIRED", leave = "VACATION";
    // Each row is a name, the value before, the value written and the queue expected.
    // SameStatusInOtherCase expects a renewal, so a change of letter case alone counts as a
    // change. Only StillDismissed and StillNull, where the value stays the same, expect an empty
    // queue.
    ExpectColumnChanges(acs, db, kBoth, "UPDATE personal SET STATUS=:v WHERE id=1",
                        {
                            {"Dismissed", available, fired, renewed},
                            {"DismissedFromNull", {}, fired, renewed},
                            {"StatusToNull", available, {}, renewed},
                            {"ToAnotherStatus", available, leave, renewed},
                            {"SameStatusInOtherCase", available, QString("available"), renewed},
                            {"StillDismissed", fired, fired, {}},
                            {"StillNull", {}, {}, {}},
                        });
    // The same checks for CODEKEY with two distinct byte keys. Only writing the same key again
    // leaves the queue empty.
    const QByteArray key = QByteArray::fromHex("18123456"), other = QByteArray::fromHex("18654321");
    ExpectColumnChanges(acs, db, kBoth, "UPDATE personal SET CODEKEY=:v WHERE id=1",
                        {
                            {"KeyGiven", {}, key, renewed},
                            {"KeyTakenAway", key, {}, renewed},
                            {"KeyChanged", key, other, renewed},
                            {"SameKeyAgain", key, key, {}},
                        });
}

// ---- after the queue drains ----

using TDrainCase = zv::testing::TDrainCase<TSigurFixture>;

// Captures the pointer, not the text. The steps are stored in the static case table and run later,
// so only string literals or other long-lived storage may be passed.
std::function<void(TSigurFixture&)> Sql(const char* sql) {
    return [=](TSigurFixture& db) { db.Exec(sql); };
}

// Each TDrainCase is a named list of steps, checked one after another on the same terminal.
class SigurDrain : public ::testing::TestWithParam<TDrainCase> {};

// A terminal filled by a refill, then after each step of the case drained into:
// it holds exactly what a fresh refill of an empty terminal gives.
TEST_P(SigurDrain, TerminalHoldsWhatARefillGivesAfterEachChange) {
    // Uses the same database setup as the trigger tests, with the seed persons present.
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    // Only kT1 is registered, so draining concerns a single terminal's queue.
    ASSERT_TRUE(acs.Install({kT1}));
    // The terminal starts as a refill leaves it. Each step then only has to bring it from one
    // refilled state to the next.
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // Each step is a name, a change, the person concerned and a flag. In every case below the flag
    // is true only after steps that leave that person with STATUS 'AVAILABLE'. The steps run in
    // order, so each one starts from what the previous one left.
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    // Draining must log no event, even for persons that are skipped.
    EXPECT_TRUE(acs.events.empty());
}

// Among the cases, Rehired gives a FIRED person a new key and still expects them absent until the
// rehire. AvailableWithoutKey stays absent until a key is written. NewPersonKeyThenPhoto needs all
// three writes before the person appears. TwoChangesInOneTransaction and TwoConcurrentTransactions
// check that changes committed together, or by two connections at once, drain to the same result
// as a refill.
INSTANTIATE_TEST_SUITE_P(
    Changes, SigurDrain,
    ::testing::Values(
        TDrainCase{"Rehired", {{"rehired", Sql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3"), S::kSidorov, true},
                               {"dismissed", Sql("UPDATE personal SET STATUS='FIRED' WHERE id=3"), S::kSidorov, false},
                               {"new key", Sql("UPDATE personal SET CODEKEY=x'18000003' WHERE id=3"), S::kSidorov, false},
                               {"rehired with it", Sql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3"), S::kSidorov,
                                true}}},
        TDrainCase{"StatusToNullAndBack",
                   {{"NULL", Sql("UPDATE personal SET STATUS=NULL WHERE id=1"), S::kIvanov, false},
                    {"available", Sql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=1"), S::kIvanov, true},
                    {"another status", Sql("UPDATE personal SET STATUS='VACATION' WHERE id=1"), S::kIvanov, false},
                    {"NULL again", Sql("UPDATE personal SET STATUS=NULL WHERE id=1"), S::kIvanov, false},
                    {"dismissed", Sql("UPDATE personal SET STATUS='FIRED' WHERE id=1"), S::kIvanov, false},
                    {"rehired", Sql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=1"), S::kIvanov, true}}},
        // A photo change of a person out of service must not bring the person back.
        TDrainCase{"OutOfServicePhotoChangeBack",
                   {{"NULL", Sql("UPDATE personal SET STATUS=NULL WHERE id=2"), S::kPetrova, false},
                    {"photo deleted", Sql("DELETE FROM photo WHERE ID=2"), S::kPetrova, false},
                    {"photo added", Sql("INSERT INTO photo (ID, HIRES_RASTER) SELECT 2, HIRES_RASTER FROM photo WHERE ID=1"),
                     S::kPetrova, false},
                    {"available", Sql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=2"), S::kPetrova, true}}},
        TDrainCase{"AvailableWithoutKey",
                   {{"dismissed", Sql("UPDATE personal SET STATUS='FIRED' WHERE id=4"), S::kKozlova, false},
                    {"rehired", Sql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=4"), S::kKozlova, false},
                    {"key given", Sql("UPDATE personal SET CODEKEY=x'18000004' WHERE id=4"), S::kKozlova, true}}},
        TDrainCase{"NewPersonKeyThenPhoto",
                   {{"person", Sql("INSERT INTO personal VALUES (20, 'Лось Ю.', 'AVAILABLE', NULL)"), 20, false},
                    {"key", Sql("UPDATE personal SET CODEKEY=x'18000020' WHERE id=20"), 20, false},
                    {"photo", Sql("INSERT INTO photo (ID, HIRES_RASTER) SELECT 20, HIRES_RASTER FROM photo WHERE ID=1"),
                     20, true}}},
        TDrainCase{"PhotoBeforeThePerson",
                   {{"photo", Sql("INSERT INTO photo (ID, HIRES_RASTER) SELECT 20, HIRES_RASTER FROM photo WHERE ID=1"),
                     20, false},
                    {"person", Sql("INSERT INTO personal VALUES (20, 'Лось Ю.', 'AVAILABLE', x'18000020')"), 20,
                     true}}},
        TDrainCase{"KeyTakenAwayAndGivenBack",
                   {{"taken away", Sql("UPDATE personal SET CODEKEY=NULL WHERE id=1"), S::kIvanov, false},
                    {"given back", Sql("UPDATE personal SET CODEKEY=x'18123456' WHERE id=1"), S::kIvanov, true}}},
        TDrainCase{"PersonRowDeletedAndAddedAgain",
                   {{"deleted", Sql("DELETE FROM personal WHERE id=1"), S::kIvanov, false},
                    {"added again", Sql("INSERT INTO personal VALUES (1, 'Иванов И.И.', 'AVAILABLE', x'18123456')"),
                     S::kIvanov, true}}},
        TDrainCase{"RenamedNewKeyAndFaceInPlace",
                   {{"renamed", Sql("UPDATE personal SET name='Иванов-Петров И.И.' WHERE id=1"), S::kIvanov, true},
                    {"new key", Sql("UPDATE personal SET CODEKEY=x'18654321' WHERE id=1"), S::kIvanov, true},
                    {"face", Sql("UPDATE photo SET HIRES_RASTER=concat(HIRES_RASTER, 'x') WHERE ID=1"), S::kIvanov,
                     true}}},
        TDrainCase{"TwoChangesInOneTransaction",
                   {{"dismissed and renamed",
                     InOneTransaction<TSigurFixture>({"UPDATE personal SET STATUS='FIRED' WHERE id=2",
                                                      "UPDATE personal SET name='Петрова-Орлова А.С.' WHERE id=2"}),
                     S::kPetrova, false},
                    {"rehired with a new key",
                     InOneTransaction<TSigurFixture>({"UPDATE personal SET STATUS='AVAILABLE' WHERE id=2",
                                                      "UPDATE personal SET CODEKEY=x'18000002' WHERE id=2"}),
                     S::kPetrova, true}}},
        TDrainCase{"TwoConcurrentTransactions",
                   {{"new key and face",
                     Concurrently<TSigurFixture>({"UPDATE personal SET CODEKEY=x'18000002' WHERE id=2"},
                                                 {"UPDATE photo SET HIRES_RASTER=concat(HIRES_RASTER, 'x') WHERE ID=2"}),
                     S::kPetrova, true},
                    {"dismissed and new face, the face first",
                     Concurrently<TSigurFixture>({"UPDATE personal SET STATUS='FIRED' WHERE id=2"},
                                                 {"UPDATE photo SET HIRES_RASTER=concat(HIRES_RASTER, 'y') WHERE ID=2"},
                                                 false),
                     S::kPetrova, false}}}),
    [](const auto& i) { return std::string(i.param.name); });

// An earlier version's person trigger, which let a rehired person wait for the
// next synchronisation, is noticed and replaced.
TEST(SigurInstall, RenewsAPersonTriggerOfAnEarlierVersion) {
    // The seed persons are present, so id 3 below is kSidorov, as the expectation at the end
    // confirms.
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    // Replaces the installed UpdPers with a hand-written body. It queues only when the person has
    // a photo row, and only for AVAILABLE going to FIRED (state 0) or a key being set, changed or
    // cleared. No branch covers a status returning to AVAILABLE.
    db.Exec("DROP TRIGGER UpdPers");
    db.Exec("CREATE TRIGGER UpdPers\n"
            "AFTER UPDATE ON personal FOR EACH ROW\n"
            "BEGIN\n"
            "SET @row_count=(SELECT COUNT(*) FROM photo WHERE ID=old.ID);\n"
            "if ((@row_count>0) and ((old.STATUS='AVAILABLE'and new.STATUS='FIRED') or (old.codekey is not null and "
            "(new.codekey is null or old.codekey<>new.codekey)))) THEN\n"
            "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
            "SELECT old.ID, IP, 0 FROM _Driver;\n"
            "END IF;\n"
            "if ((@row_count>0) and ((new.codekey is not null and (old.codekey is null or old.codekey<>new.codekey)))) "
            "THEN\n"
            "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
            "SELECT old.ID, IP, 1 FROM _Driver;\n"
            "END IF;\n"
            "END;");
    // With that body in place, rehiring queues nothing, which the next check asserts.
    db.Exec("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3");
    EXPECT_TRUE(db.Queue().empty()) << "the earlier trigger queues nothing for a rehire";
    // Sets the person back to FIRED, which this body may queue rows for. The queue is then emptied
    // so the check after Reconfigures sees only the rows of the next rehire.
    db.Exec("UPDATE personal SET STATUS='FIRED' WHERE id=3");
    db.Exec("DELETE FROM _KeysState");

    // Reconfigures is expected to report true here, having met a trigger body that is not the
    // driver's own.
    EXPECT_TRUE(acs.Reconfigures());
    // The same rehire as before, now under the trigger that Reconfigures left in place.
    db.Exec("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3");
    // The rehire now queues a full renewal (removal, then creation) for the single registered
    // terminal.
    EXPECT_EQ(db.Queue(), Renewals({S::kSidorov}, {kT1}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- ProcessGetRec ----

TEST(SigurGetRec, HandsOutStoredNameKeyCutToTheWiegandTypeAndPhoto) {
    // One lookup of a stored key: the person, the Wiegand type set on the driver and the
    // identifier string expected.
    struct Case {
        qint64 key;
        std::uint8_t wig;
        const char* identifier;
    };
    // kPetrova is read under types 1 to 4, and each higher type yields a longer identifier from
    // the same stored key. kBelova's record is still handed out with state 1, but with identifier
    // "0".
    const Case cases[] = {
        {S::kPetrova, 1, "329223"},
        {S::kPetrova, 2, "67438087"},
        {S::kPetrova, 3, "2211975595527"},
        {S::kPetrova, 4, "283686952306183"},
        {S::kIvanov, 1, "1193046"},
        {S::kBelova, 1, "0"},  // a key record of a length the driver does not know
    };
    // Uses the same database setup as the trigger tests, with the seed persons present.
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    // Only kT1 is registered, so each FillQueue below targets that single terminal.
    ASSERT_TRUE(acs.Install({kT1}));
    // SCOPED_TRACE tags any failure with the person id and Wiegand type of the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " W" + std::to_string(c.wig));
        // Seed persons are looked up by id minus one, so this relies on SeedPersons listing ids 1,
        // 2, 3, … in order.
        const TSigurPerson& p = S::SeedPersons()[static_cast<std::size_t>(c.key - 1)];
        // Set before each take, so the same stored key is cut anew for every case.
        acs.obj.SetWigType(c.wig);
        // Queues this one person for kT1, so Take has exactly one record to hand out.
        db.FillQueue(kT1, c.key);
        // The record is taken and removed from the queue.
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        // State 1 is the creation state, the same as the second half of a renewal.
        EXPECT_EQ(r.state, 1);
        EXPECT_EQ(r.acsKey, QString::number(c.key));
        EXPECT_EQ(r.shortFio, p.name);
        EXPECT_EQ(r.identifier, c.identifier);
        // The photo handed out is byte-for-byte the stored raster.
        EXPECT_EQ(r.portret, p.photo);
    }
    // The first seed photo must decode as JPEG, so the byte equality above also stands for a
    // usable image.
    EXPECT_FALSE(QImage::fromData(S::SeedPersons()[0].photo, "JPEG").isNull());
    // Every take consumed its queue row, so nothing is left.
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// A dismissed person is not handed out, as a refill leaves it out: not when
// queued before the dismissal, nor when a new key queues it afterwards.
TEST(SigurGetRec, SkipsADismissedPerson) {
    // Uses the same database setup as the trigger tests, with the seed persons present.
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    // kSidorov is FIRED in the seed, as the drain case Rehired also starts from.
    db.FillQueue(kT1, S::kSidorov);
    // Get answers state -2 for the skipped person, and the queue row is still consumed, as the
    // next check shows.
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.Queue().empty());

    // Refills kT1, which leaves kSidorov out.
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    // The terminal records what it receives. This check establishes the starting state before the
    // key change.
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    // A new key fires the person trigger. After draining, the terminal must still match a refill.
    db.Exec("UPDATE personal SET CODEKEY=:k WHERE id=3", {QByteArray::fromHex("18ABCDEF")});
    EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    // The terminal must not hold kSidorov's acsKey at all after the drain.
    EXPECT_EQ(terminal.count(QString::number(S::kSidorov)), 0u);
    EXPECT_TRUE(acs.events.empty());
}

// Each person fails the hand-out for a single reason, or, in the last case, passes it.
TEST(SigurGetRec, SkipsPersonsWithoutKeyOrUsablePhoto) {
    struct Case {
        const char* name;
        TSigurPerson person;
        int state;
        // Only the key-shorter-than-announced case sets this. The others are skipped with no event
        // at all.
        bool reported;  // skipped as data that does not convert, with its own code
    };
    // Photos of 2999 bytes are skipped and 3000 bytes are handed out, so the accepted minimum is
    // exactly 3000 bytes. A key whose length does not match what it announces is skipped and
    // reported. A missing photo row or a missing key is skipped silently.
    const Case cases[] = {
        {"no photo row", {11, "Орлов Ё.", "AVAILABLE", QByteArray::fromHex("18000011"), {}}, -2, false},
        {"no key", {12, "Козлова Е.", "AVAILABLE", {}, S::Portrait(12)}, -2, false},
        {"key shorter than announced", {13, "Лось Ю.", "AVAILABLE", QByteArray::fromHex("38000013"), S::Portrait(13)},
         -2, true},
        {"photo of 2999 bytes", {14, "Лось Ю.", "AVAILABLE", QByteArray::fromHex("18000014"), S::Portrait(14, 2999)},
         -2, false},
        {"photo of 3000 bytes", {15, "Лось Ю.", "AVAILABLE", QByteArray::fromHex("18000015"), S::Portrait(15, 3000)},
         1, false},
    };
    // The seed persons are not present here; the persons of the table above are added below.
    ZV_ACS_DB(db, TSigurFixture, false);
    TAcsHarness acs(db.DriverType(), db);
    // Persons written before the terminal is registered queue nothing by themselves.
    ASSERT_TRUE(acs.Install());
    // Added before any terminal exists, so the triggers queue nothing for them.
    for (const Case& c : cases)
        db.AddPerson(c.person);
    // Registers kT1 only after the persons exist, so each case's single row comes from FillQueue
    // alone.
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so a reported event is tied to the case that logged it.
        acs.events.clear();
        // Queues this one person for kT1, so Take has exactly one record to hand out.
        db.FillQueue(kT1, c.person.id);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        // Either -2 for a skipped person or 1 for the 3000-byte photo.
        EXPECT_EQ(r.state, c.state);
        EXPECT_TRUE(db.Queue().empty()) << "a skipped row is removed";
        // Expects the single event logged under that title with kAcsSkipCode.
        if (c.reported)
            EXPECT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
        else
            EXPECT_TRUE(acs.events.empty());
    }
}

// ---- a seeded run of random changes ----

std::vector<TRandomOp<TSigurFixture>> RandomOps() {
    // The photo pool includes a 2999-byte raster and an empty one, so random photos can fall below
    // the 3000-byte minimum or be missing.
    static const std::vector<QByteArray> photos = {S::Portrait(31), S::Portrait(32), S::Portrait(33),
                                                   S::Portrait(34, 2999), {}};
    // Keys of different lengths plus an empty one, so random runs also produce persons without a
    // key.
    static const std::vector<QByteArray> keys = {{},
                                                 QByteArray::fromHex("18123456"),
                                                 QByteArray::fromHex("18654321"),
                                                 QByteArray::fromHex("3801020304050607"),
                                                 QByteArray::fromHex("10ABCD")};
    // Statuses include an empty SqlValue beside the three named ones.
    static const std::vector<SqlValue> statuses = {QString("AVAILABLE"), QString("FIRED"), SqlValue{},
                                                   QString("VACATION")};
    // Names that differ only in letter case, plus an empty name.
    static const std::vector<SqlValue> names = {QString("Иванов И.И."), QString("иванов и.и."),
                                                QString("Петров П.П."), QString("")};
    // Ids come from a small range, so operations often hit the same persons and photos, as well as
    // rows that do not exist.
    const auto id = [](std::mt19937& g) { return Pick(g, 1, 8); };
    const auto addPerson = [=](TSigurFixture& db, std::mt19937& g) {
        db.Exec("INSERT INTO personal (id, name, STATUS, CODEKEY) VALUES (:id, :name, :status, :key)",
                {id(g), Pick(g, names), Pick(g, statuses), BytesOrNull(Pick(g, keys))});
    };
    return WithTransactions<TSigurFixture>({
        {"person added", addPerson},
        {"person deleted", [=](auto& db, auto& g) { db.Exec("DELETE FROM personal WHERE id=:id", {id(g)}); }},
        {"person deleted and added again",
         [=](auto& db, auto& g) {
             // Drawn once, so the insert reuses the id just deleted and the row is replaced in
             // place.
             const qint64 k = id(g);
             db.Exec("DELETE FROM personal WHERE id=:id", {k});
             db.Exec("INSERT INTO personal (id, name, STATUS, CODEKEY) VALUES (:id, :name, :status, :key)",
                     {k, Pick(g, names), Pick(g, statuses), BytesOrNull(Pick(g, keys))});
         }},
        {"status", [=](auto& db, auto& g) {
             // The value is drawn before the id, since a braced list evaluates its elements left
             // to right.
             db.Exec("UPDATE personal SET STATUS=:v WHERE id=:id", {Pick(g, statuses), id(g)});
         }},
        {"key", [=](auto& db, auto& g) {
             // Any key from the pool, including the empty one.
             db.Exec("UPDATE personal SET CODEKEY=:v WHERE id=:id", {BytesOrNull(Pick(g, keys)), id(g)});
         }},
        {"renamed",
         [=](auto& db, auto& g) { db.Exec("UPDATE personal SET name=:v WHERE id=:id", {Pick(g, names), id(g)}); }},
        {"person renumbered",
         [=](auto& db, auto& g) { db.Exec("UPDATE personal SET id=:to WHERE id=:from", {id(g), id(g)}); }},
        {"photo added", [=](auto& db, auto& g) {
             // A second row with an id that already has a photo is possible here. That is why the
             // delete, replace and move operations use LIMIT 1.
             db.Exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, :p)", {id(g), BytesOrNull(Pick(g, photos))});
         }},
        {"photo deleted",
         [=](auto& db, auto& g) { db.Exec("DELETE FROM photo WHERE ID=:id LIMIT 1", {id(g)}); }},
        {"photo replaced", [=](auto& db, auto& g) {
             // LIMIT 1 changes only one row even when several photo rows share the id.
             db.Exec("UPDATE photo SET HIRES_RASTER=:p WHERE ID=:id LIMIT 1", {BytesOrNull(Pick(g, photos)), id(g)});
         }},
        {"photo moved",
         [=](auto& db, auto& g) { db.Exec("UPDATE photo SET ID=:to WHERE ID=:from LIMIT 1", {id(g), id(g)}); }},
    });
}

// Random changes of persons, keys and photos, each followed by draining the
// terminal: it always holds what a fresh refill gives.
TEST(SigurRandom, TerminalHoldsWhatARefillGivesAfterEachChange) {
    // Uses the same database setup as the trigger tests, with the seed persons present.
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    // Only kT1 is registered, so every random change drains into that one terminal.
    ASSERT_TRUE(acs.Install({kT1}));
    // Starts from a refilled terminal, as the drain cases do.
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // A fixed seed makes the 300 operations the same on every run, so a difference can be
    // reproduced.
    const TRandomRunResult r = RunRandomChanges(acs.obj, kT1, db, RandomOps(), 20260529, 300);
    // On failure the message carries the counts and the first differences found.
    EXPECT_EQ(r.differences, 0) << r.changes << " changes, " << r.refused << " refused" << r.firstDifferences;
    // More than 200 of the 300 operations must count as changes.
    EXPECT_GT(r.changes, 200);
    // The whole run must log no event.
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
