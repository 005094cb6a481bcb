// The Parsec driver: its card number from hexadecimal text and its GUID keys.
#include "MsSqlDrvHarness.h"
#include "ParsecDrv.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT = "10.0.0.7";

TEST(ParsecCardNumber, HexadecimalCodeInDecimal) {
    // Cases trace the parse: 00A1B2C3 is 0xA1B2C3, 10597059; surrounding spaces and lower case are
    // accepted; a 0x prefix, non-hex text and an empty string all give 0; sixteen F digits fill a
    // signed 64-bit value and print as -1.
    const std::pair<const char*, const char*> cases[] = {
        {"00A1B2C3", "10597059"}, {" 1F ", "31"}, {"1f", "31"}, {"XYZ", "0"},
        {"", "0"},                {"0x1F", "0"}, {"FFFFFFFF", "4294967295"}, {"FFFFFFFFFFFFFFFF", "-1"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(ParsecCardNumber(code), expected) << code;
}

TEST(ParsecGuidKey, BracedUpperCaseWhateverTheFormRead) {
    const QString braced = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    // Any case, and optional braces or spaces around a full GUID, give the braced upper-case form;
    // a GUID one digit short, other text and the empty string come back unchanged.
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
    // With no last name the first name leads and the middle name becomes the initial; with a last
    // name, as in the next test, the first name gives the initial.
    EXPECT_EQ(g.fio, "Анна Б.");
    EXPECT_EQ(g.id, "10597059");
    EXPECT_EQ(g.photo, photo);

    // After the hand-out, ProcessDelRec adds one statement, the delete of the handed row, which
    // makes three calls in all.
    ASSERT_TRUE(d.ProcessDelRec(kT));
    const auto calls = s.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The person is asked again whether it qualifies: the triggers do not look at VALID_TO.
    EXPECT_TRUE(calls[1].sql.contains("(VALID_TO<=GETDATE() or VALID_TO is null)")) << calls[1].sql.toStdString();
    // The key goes back to the database as it came.
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{guid});
    EXPECT_TRUE(IsHandedRowDelete(calls[2]));
    // The delete is bound to the terminal and to the key in its lower-case unbraced form as read,
    // not the braced key handed out.
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{kT, qint64(41), guid, qint64(1)}));
}

TEST(ParsecGetRec, PhotoBelowThreeThousandBytesIsSkippedAnInvalidCodeIsCardZero) {
    struct Case {
        int photoBytes;
        const char* code;
        int state;
        const char* id;
    };
    // The cases put the photo limit at exactly 3000 bytes: 2999 is skipped, 3000 passes; an
    // invalid code does not skip the person but gives card number 0.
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
        // A skipped person costs a third statement; two are enough for a hand-out.
        EXPECT_EQ(s.statements().size(), c.state == -2 ? 3u : 2u);
    }
}

}  // namespace
