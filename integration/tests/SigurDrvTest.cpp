// The Sigur driver against the test MariaDB server on port 3305: what its
// triggers queue when the ACS changes persons and photos, and what
// ProcessGetRec hands out.
#include "AcsTriggerCases.h"
#include "DrainCompare.h"
#include "SigurFixture.h"

#include <QImage>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using S = TSigurFixture;

// ---- triggers ----

using TriggerCase = TTriggerCase<TSigurFixture>;
const auto kSql = SqlChange<TSigurFixture>;
const auto kPhoto = [](qint64 id, const QByteArray& raster) {
    return [=](TSigurFixture& db) {
        db.Exec("INSERT INTO photo (ID, HIRES_RASTER) VALUES (:id, :p)",
                {id, raster.isEmpty() ? SqlValue{} : SqlValue{raster}});
    };
};

class SigurTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(SigurTriggers, QueueWhatChangedForEveryTerminal) {
    ZV_ACS_DB(db, TSigurFixture, true);
    ExpectTriggerQueues(db, GetParam(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SigurTriggers,
    ::testing::Values(
        TriggerCase{"PhotoOfPersonWithKey", kPhoto(S::kOrlov, S::Portrait(50)), Rows(S::kOrlov, kBoth, {1})},
        TriggerCase{"PhotoOfPersonWithoutKey", kPhoto(S::kKozlova, S::Portrait(51)), {}},
        TriggerCase{"PhotoRowWithoutRaster", kPhoto(S::kOrlov, {}), {}},
        TriggerCase{"PhotoDeleted", kSql("DELETE FROM photo WHERE ID=1"), Rows(S::kIvanov, kBoth, {0})},
        TriggerCase{"PhotoOfPersonWithoutKeyDeleted", kSql("DELETE FROM photo WHERE ID=4"), {}},
        TriggerCase{"Dismissed", kSql("UPDATE personal SET STATUS='FIRED' WHERE id=1"), Rows(S::kIvanov, kBoth, {0})},
        TriggerCase{"TakenBackWithTheSameKey", kSql("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3"),
                    Rows(S::kSidorov, kBoth, {1})},
        TriggerCase{"TakenBackWithAnotherKey",
                    kSql("UPDATE personal SET STATUS='AVAILABLE', CODEKEY=x'18000003' WHERE id=3"),
                    Rows(S::kSidorov, kBoth, {0, 1})},
        TriggerCase{"KeyChanged", kSql("UPDATE personal SET CODEKEY=x'18654321' WHERE id=1"),
                    Rows(S::kIvanov, kBoth, {0, 1})},
        TriggerCase{"KeyTakenAway", kSql("UPDATE personal SET CODEKEY=NULL WHERE id=1"), Rows(S::kIvanov, kBoth, {0})},
        TriggerCase{"KeyGiven", kSql("UPDATE personal SET CODEKEY=x'18000001' WHERE id=4"),
                    Rows(S::kKozlova, kBoth, {1})},
        TriggerCase{"KeyOfPersonWithoutPhoto", kSql("UPDATE personal SET CODEKEY=x'18000002' WHERE id=5"), {}},
        TriggerCase{"Renamed", kSql("UPDATE personal SET name='Иванов-Петров И.И.' WHERE id=1"), {}}),
    [](const auto& i) { return std::string(i.param.name); });

// The status and the key of kIvanov, from and to NULL as well as between values.
TEST(SigurColumnChanges, QueueAChangeFromOrToNullLikeOneBetweenValues) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install(kBoth));
    const qint64 k = S::kIvanov;
    const QString available = "AVAILABLE", fired = "FIRED", leave = "VACATION";
    ExpectColumnChanges(acs, db, kBoth, "UPDATE personal SET STATUS=:v WHERE id=1",
                        {
                            {"Dismissed", available, fired, {{k, 0}}},
                            {"DismissedFromNull", {}, fired, {{k, 0}}},
                            {"StatusToNull", available, {}, {{k, 0}}},
                            {"ToAnotherStatus", available, leave, {{k, 0}}},
                            {"Rehired", fired, available, {{k, 1}}},
                            {"AvailableFromNull", {}, available, {{k, 1}}},
                            {"AvailableFromAnotherStatus", leave, available, {{k, 1}}},
                            {"SameStatusInOtherCase", available, QString("available"), {}},
                            {"StillDismissed", fired, fired, {}},
                            {"AnotherStatusToNull", leave, {}, {}},
                        });
    const QByteArray key = QByteArray::fromHex("18123456"), other = QByteArray::fromHex("18654321");
    ExpectColumnChanges(acs, db, kBoth, "UPDATE personal SET CODEKEY=:v WHERE id=1",
                        {
                            {"KeyGiven", {}, key, {{k, 1}}},
                            {"KeyTakenAway", key, {}, {{k, 0}}},
                            {"KeyChanged", key, other, {{k, 0}, {k, 1}}},
                            {"SameKeyAgain", key, key, {}},
                        });
}

// ---- after the queue drains ----

using TDrainCase = zv::testing::TDrainCase<TSigurFixture>;

std::function<void(TSigurFixture&)> Sql(const char* sql) {
    return [=](TSigurFixture& db) { db.Exec(sql); };
}

class SigurDrain : public ::testing::TestWithParam<TDrainCase> {};

// A terminal filled by a refill, then after each step of the case drained into:
// it holds exactly what a fresh refill of an empty terminal gives.
TEST_P(SigurDrain, TerminalHoldsWhatARefillGivesAfterEachChange) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainSteps(acs.obj, kT1, db, GetParam().steps);
    EXPECT_TRUE(acs.events.empty());
}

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
                    {"key given", Sql("UPDATE personal SET CODEKEY=x'18000004' WHERE id=4"), S::kKozlova, true}}}),
    [](const auto& i) { return std::string(i.param.name); });

// An earlier version's person trigger, which let a rehired person wait for the
// next synchronisation, is noticed and replaced.
TEST(SigurInstall, RenewsAPersonTriggerOfAnEarlierVersion) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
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
    db.Exec("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3");
    EXPECT_TRUE(db.Queue().empty()) << "the earlier trigger queues nothing for a rehire";
    db.Exec("UPDATE personal SET STATUS='FIRED' WHERE id=3");
    db.Exec("DELETE FROM _KeysState");

    EXPECT_TRUE(acs.Reconfigures());
    db.Exec("UPDATE personal SET STATUS='AVAILABLE' WHERE id=3");
    EXPECT_EQ(db.Queue(), Rows(S::kSidorov, {kT1}, {1}));
    EXPECT_TRUE(acs.events.empty());
}

// ---- ProcessGetRec ----

TEST(SigurGetRec, HandsOutStoredNameKeyCutToTheWiegandTypeAndPhoto) {
    struct Case {
        qint64 key;
        std::uint8_t wig;
        const char* identifier;
    };
    const Case cases[] = {
        {S::kPetrova, 1, "329223"},
        {S::kPetrova, 2, "67438087"},
        {S::kPetrova, 3, "2211975595527"},
        {S::kPetrova, 4, "283686952306183"},
        {S::kIvanov, 1, "1193046"},
        {S::kBelova, 1, "0"},  // a key record of a length the driver does not know
    };
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " W" + std::to_string(c.wig));
        const TSigurPerson& p = S::SeedPersons()[static_cast<std::size_t>(c.key - 1)];
        acs.obj.SetWigType(c.wig);
        db.FillQueue(kT1, c.key);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, 1);
        EXPECT_EQ(r.acsKey, QString::number(c.key));
        EXPECT_EQ(r.shortFio, p.name);
        EXPECT_EQ(r.identifier, c.identifier);
        EXPECT_EQ(r.portret, p.photo);
    }
    EXPECT_FALSE(QImage::fromData(S::SeedPersons()[0].photo, "JPEG").isNull());
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

// A dismissed person is not handed out, as a refill leaves it out: not when
// queued before the dismissal, nor when a new key queues it afterwards.
TEST(SigurGetRec, SkipsADismissedPerson) {
    ZV_ACS_DB(db, TSigurFixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.FillQueue(kT1, S::kSidorov);
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.Queue().empty());

    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    db.Exec("UPDATE personal SET CODEKEY=:k WHERE id=3", {QByteArray::fromHex("18ABCDEF")});
    EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    EXPECT_EQ(terminal.count(QString::number(S::kSidorov)), 0u);
    EXPECT_TRUE(acs.events.empty());
}

TEST(SigurGetRec, SkipsPersonsWithoutKeyOrUsablePhoto) {
    struct Case {
        const char* name;
        TSigurPerson person;
        int state;
        bool reported;  // skipped as data that does not convert, with its own code
    };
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
    ZV_ACS_DB(db, TSigurFixture, false);
    TAcsHarness acs(db.DriverType(), db);
    // Persons written before the terminal is registered queue nothing by themselves.
    ASSERT_TRUE(acs.Install());
    for (const Case& c : cases)
        db.AddPerson(c.person);
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acs.events.clear();
        db.FillQueue(kT1, c.person.id);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, c.state);
        EXPECT_TRUE(db.Queue().empty()) << "a skipped row is removed";
        if (c.reported)
            EXPECT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
        else
            EXPECT_TRUE(acs.events.empty());
    }
}

}  // namespace
