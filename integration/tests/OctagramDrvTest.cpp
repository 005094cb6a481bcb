// The Octagram driver: its card number of the key number's low 24 bits.
#include "MsSqlDrvHarness.h"
#include "OctagramDrv.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT = "10.0.0.7";
const QStringList kPersonColumns = {"EmpId", "LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "KEY_NUMBER", "IMAGE1"};

// Each case traces the low 24 bits: 0x1ABCDEF keeps 0xABCDEF, which is 11259375; 16777216 is
// exactly 2^24 and leaves 0; -1 keeps all 24 ones, 16777215; 0x100000005 loses everything above
// bit 23 and leaves 5.
TEST(OctagramCardNumber, LowTwentyFourBitsInDecimal) {
    const std::pair<qint64, const char*> cases[] = {
        {0x1ABCDEF, "11259375"}, {16777216, "0"}, {16777215, "16777215"},  {1234567, "1234567"},
        {0, "0"},                {-1, "16777215"}, {0x100000005LL, "5"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(OctagramCardNumber(key), expected) << key;
}

TEST(OctagramGetRec, HandsOutNameLowBitsOfTheKeyAndPhoto) {
    struct Case {
        SqlValue keyNumber;
        int photoBytes;
        int state;
        const char* id;
    };
    // The second case gives the key number as the text 28036591, the decimal form of 0x1ABCDEF,
    // and expects the same card number; the last case has a photo one byte under 3000 and expects
    // state -2 with nothing handed out.
    const Case cases[] = {
        {qint64(0x1ABCDEF), 3000, 1, "11259375"},
        {QString("28036591"), 4000, 1, "11259375"},  // the column as text
        {qint64(16777216), 3000, 1, "0"},            // a card number of 0 is still one
        {qint64(0x1ABCDEF), 2999, -2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photoBytes);
        const QString sid = "S-1-5-21-1001";
        const QByteArray photo = TestJpeg(c.photoBytes, c.photoBytes);
        FakeSqlSession s;
        QueueOne(s, sid, 1, kT);
        s.answer("from USERS", Rows(kPersonColumns, {{sid, QString("Петров"), QString(), QString("Ильич"), c.keyNumber,
                                                      photo}}));
        TZvOctagramDrv d(s);
        d.SetWigType(4);  // the number is the same whatever the Wiegand type
        const TGot g = GetRec(d, kT);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.state, c.state);
        EXPECT_EQ(g.fio, "Петров");
        // Key, card number and photo are only checked for a handed-out record; the name is checked
        // in every case.
        if (c.state == 1) {
            EXPECT_EQ(g.key, sid);
            EXPECT_EQ(g.id, c.id);
            EXPECT_EQ(g.photo, photo);
        }
        const auto calls = s.calls();
        ASSERT_GE(calls.size(), 2u);
        // A person who lost the key or the photo since being queued is not handed out.
        EXPECT_TRUE(calls[1].sql.contains("KEY_NUMBER>0 and IMAGE1 is not null")) << calls[1].sql.toStdString();
        EXPECT_EQ(calls[1].params, std::vector<SqlValue>{sid});
        // A skipped row takes a third statement after the queue read and the person query; a
        // handed-out one takes just those two.
        EXPECT_EQ(calls.size(), c.state == -2 ? 3u : 2u);
    }
}

TEST(OctagramGetRec, KeyNumberThatIsNoNumberSkipsTheRowAndTellsWhy) {
    FakeSqlSession s;
    QueueOne(s, QString("S-1"), 1, kT);
    s.answer("from USERS", Rows(kPersonColumns, {{QString("S-1"), QString("A"), QString("B"), QString("C"),
                                                  QString("12AB"), TestJpeg(1, 5000)}}));
    TZvOctagramDrv d(s);
    EXPECT_EQ(GetRec(d, kT).state, -2);
    // The text 12AB does not parse as a number, so the row is removed from the queue and the
    // reason is kept for TakeSkip under the code ErrData.
    EXPECT_TRUE(IsHandedRowDelete(s.calls().back()));
    const auto skip = d.TakeSkip();
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->code, "ErrData");
}

}  // namespace
