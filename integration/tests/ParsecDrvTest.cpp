// The Parsec driver: its statements, its card number from hexadecimal text and
// its GUID keys.
#include "MsSqlDrvHarness.h"
#include "ParsecDrv.h"

using namespace zv;
using namespace zv::testing;

namespace {

const char* const kPrimaryCard = "inner join IDENTIFIER on IDENTIFIER.IDENTIFIER_ID=person.PRIMARY_IDENTIFIER";
const char* const kQualifies =
    "where PHOTO is not null and code is not null and (VALID_TO<=GETDATE() or VALID_TO is null)";

}  // namespace

TMsSqlKind zv::testing::ParsecKind() {
    return {"Parsec",
            TFdDriverType::FdParsec,
            SqlLines({"select count(*) as n from person", kPrimaryCard, kQualifies}),
            SqlLines({"INSERT INTO _KeysState (AcsKey,Driver,State)", "SELECT person.PERS_ID, :drv, 1 FROM person",
                      kPrimaryCard, kQualifies}),
            {"DROP TRIGGER UpdPers", "DROP TRIGGER InsPers", "DROP TRIGGER DelPers", "DROP TRIGGER UpdCard",
             "DROP TRIGGER DelDrv"},
            {SqlLines({
                 "CREATE TRIGGER UpdPers ON person",
                 "AFTER UPDATE AS",
                 "begin",
                 "if Update (PHOTO) or Update (PRIMARY_IDENTIFIER)",
                 "begin",
                 "INSERT INTO _KeysState (AcsKey,Driver,State)",
                 "select new.PERS_ID, dr.IP, 0 FROM inserted as [new]",
                 "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
                 "cross join _Driver dr",
                 "where (old.PHOTO is not null) and (old.PRIMARY_IDENTIFIER is not null) and",
                 "(",
                 "(new.PHOTO is null or old.PHOTO<>new.PHOTO) or",
                 "(new.PRIMARY_IDENTIFIER is null)",
                 ")",
                 "INSERT INTO _KeysState (AcsKey,Driver,State)",
                 "select new.PERS_ID, dr.IP, 1 FROM inserted as [new]",
                 "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
                 "cross join _Driver dr",
                 "where (new.PHOTO is not null) and (new.PRIMARY_IDENTIFIER is not null)",
                 "and",
                 "(",
                 "(old.PHOTO is null or old.PHOTO<>new.PHOTO) or",
                 "(old.PRIMARY_IDENTIFIER is null)",
                 ")",
                 "end",
                 "end",
             }),
             SqlLines({
                 "CREATE TRIGGER InsPers ON person",
                 "AFTER Insert AS",
                 "begin",
                 "INSERT INTO _KeysState (AcsKey,Driver,State)",
                 "select new.PERS_ID, dr.IP, 1 FROM inserted as [new]",
                 "cross join _Driver dr",
                 "where (new.PHOTO is not null) and (new.PRIMARY_IDENTIFIER is not null)",
                 "end",
             }),
             SqlLines({
                 "CREATE TRIGGER DelPers ON PERSON",
                 "AFTER Delete AS",
                 "begin",
                 "INSERT INTO _KeysState (AcsKey,Driver,State)",
                 "select old.PERS_ID, dr.IP, 0 FROM deleted as [old]",
                 "cross join _Driver dr",
                 "where (old.PHOTO is not null)",
                 "end",
             }),
             SqlLines({
                 "CREATE TRIGGER UpdCard ON IDENTIFIER",
                 "AFTER UPDATE AS",
                 "begin",
                 "INSERT INTO _KeysState (AcsKey,Driver,State)",
                 "select new.PERS_ID, dr.IP, 0 FROM inserted as [new]",
                 "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
                 "inner join person on person.PRIMARY_IDENTIFIER=new.IDENTIFIER_ID",
                 "cross join _Driver dr",
                 "where (PHOTO is not null and (new.CODE is null or old.CODE<>new.CODE))",
                 "INSERT INTO _KeysState (AcsKey,Driver,State)",
                 "select new.PERS_ID, dr.IP, 1 FROM inserted as [new]",
                 "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
                 "inner join person on person.PRIMARY_IDENTIFIER=new.IDENTIFIER_ID",
                 "cross join _Driver dr",
                 "where (PHOTO is not null and (new.CODE is not null and new.CODE<>old.CODE))",
                 "end",
             }),
             kMsDelDrvTrigger},
            "uniqueidentifier",
            30000,
            10000,
            QString("6f9619ff-8b86-d011-b42d-00c04fc964ff"),
            "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"};
}

namespace {

const QString kT = "10.0.0.7";

TEST(ParsecCardNumber, HexadecimalCodeInDecimal) {
    const std::pair<const char*, const char*> cases[] = {
        {"00A1B2C3", "10597059"}, {" 1F ", "31"}, {"1f", "31"}, {"XYZ", "0"},
        {"", "0"},                {"0x1F", "0"}, {"FFFFFFFF", "4294967295"}, {"FFFFFFFFFFFFFFFF", "-1"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(ParsecCardNumber(code), expected) << code;
}

TEST(ParsecGuidKey, BracedUpperCaseWhateverTheFormRead) {
    const QString braced = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    const std::pair<QString, QString> cases[] = {
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", braced},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", braced},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", braced},
        {" 6F9619FF-8B86-D011-B42D-00C04FC964FF ", braced},
        {"00000000-0000-0000-0000-000000000000", "{00000000-0000-0000-0000-000000000000}"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F", "6F9619FF-8B86-D011-B42D-00C04FC964F"},
        {"not a guid", "not a guid"},
        {"", ""},
    };
    for (const auto& [read, expected] : cases)
        EXPECT_EQ(GuidKeyText(read), expected) << read.toStdString();
}

TEST(ParsecGetRec, HandsOutNameDecimalCardAndPhotoUnderTheBracedKey) {
    const QString guid = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
    const QByteArray photo = TestImage("JPEG", 7);
    ASSERT_GE(photo.size(), 3000);
    FakeSqlSession s;
    QueueOne(s, guid, 1, kT);
    s.answer("from person",
             Rows({"PERS_ID", "LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "PHOTO", "CODE"},
                  {{guid, QString(), QString("Анна"), QString("Борисовна"), photo, QString("00A1B2C3")}}));
    TZvParsecDrv d(s);
    const TGot g = GetRec(d, kT);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.key, "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}");
    EXPECT_EQ(g.fio, "Анна Б.");
    EXPECT_EQ(g.id, "10597059");
    EXPECT_EQ(g.photo, photo);

    ASSERT_TRUE(d.ProcessDelRec(kT));
    const auto calls = s.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].sql, SqlLines({
                                "select person.PERS_ID,LAST_NAME,FIRST_NAME,MIDDLE_NAME,PHOTO,CODE from person",
                                kPrimaryCard,
                                "Where person.PERS_ID=:key",
                                " and PHOTO is not null and code is not null and (VALID_TO<=GETDATE() or VALID_TO "
                                "is null)",
                            }));
    // The key goes back to the database as it came.
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{guid});
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{kT, guid, qint64(1)}));
}

TEST(ParsecGetRec, PhotoBelowThreeThousandBytesIsSkippedAnInvalidCodeIsCardZero) {
    struct Case {
        int photoBytes;
        const char* code;
        int state;
        const char* id;
    };
    for (const Case c : {Case{2999, "1F", -2, "untouched"}, Case{3000, "1F", 1, "31"}, Case{3000, "XYZ", 1, "0"}}) {
        SCOPED_TRACE(c.photoBytes);
        FakeSqlSession s;
        QueueOne(s, QString("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), 1, kT);
        s.answer("from person", Rows({"PERS_ID", "LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "PHOTO", "CODE"},
                                     {{QString("x"), QString("Adams"), QString("Bert"), QString(),
                                       TestJpeg(c.photoBytes, c.photoBytes), QString(c.code)}}));
        TZvParsecDrv d(s);
        const TGot g = GetRec(d, kT);
        EXPECT_EQ(g.state, c.state);
        EXPECT_EQ(g.fio, "Adams B.");
        if (c.state == 1)
            EXPECT_EQ(g.id, c.id);
        EXPECT_EQ(s.statements().size(), c.state == -2 ? 3u : 2u);
    }
}

}  // namespace
