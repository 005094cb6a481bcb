// The Honeywell driver: the card number handed out as stored when it reads as
// a whole number.
#include "HoneywellDrv.h"
#include "MsSqlDrvHarness.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT = "10.0.0.7";
// These are the columns of the rows answered to the badge select, with the card number fourth and
// the photo last.
const QStringList kPersonColumns = {"LNAME", "FNAME", "MI", "CARDNO", "blob"};

TEST(HoneywellIsIntegralNumber, WholeDecimalNumbersOnly) {
    // Leading blanks and a sign pass, but trailing blanks and newlines do not. Exponent forms
    // count when their value is whole, so 4.5E3 is 4500. The 64-bit bounds decide at the edges:
    // 9223372036854775807 passes, one more fails, and so does 1e19.
    const std::pair<QString, bool> cases[] = {
        {"40017", true},
        {"40017.0", true},
        {"4.5E3", true},
        {"4.5e+3", true},
        {"  40017", true},
        {"+12", true},
        {"-12", true},
        {"5.", true},
        {"9.2e18", true},
        {"0", true},
        {"40017.5", false},
        {"A1B2", false},
        {"40017 ", false},
        {"40017\n", false},
        {"", false},
        {" ", false},
        {".", false},
        {"1e", false},
        {"0x10", false},
        {"1,5", false},
        {"-9223372036854775808", true},
        {"9223372036854775807", true},
        {"9223372036854775808", false},  // beyond the 64-bit range
        {"1e19", false},
        {"inf", false},
        {"NaN", false},
        {QString::fromUtf8("١٢"), false},  // digits of another script
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsIntegralNumber(text), expected) << '"' << text.toStdString() << '"';
}

TEST(HoneywellGetRec, HandsOutTheCardNumberAsStoredOrSkipsIt) {
    struct Case {
        const char* cardNo;
        int photoBytes;
        int state;
    };
    // The card text is handed out unchanged when it reads as whole, so 40017.0 and 4.5E3 stay as
    // written. A 2999-byte photo skips even a good card, which makes 3000 the least size accepted.
    const Case cases[] = {
        {"40017", 3000, 1},    {"40017.0", 3000, 1}, {"4.5E3", 3000, 1},  {"40017.5", 5000, -2},
        {"A1B2", 5000, -2},    {"40017 ", 5000, -2}, {"40017", 2999, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cardNo);
        const QByteArray photo = TestJpeg(c.photoBytes, c.photoBytes);
        FakeSqlSession s;
        QueueOne(s, QString(c.cardNo), 1, kT);
        // A badge with two blobs: the first row counts.
        s.answer("from BADGE", Rows(kPersonColumns, {{QString(), QString("Олег"), QString("Петрович"), QString(c.cardNo),
                                                      photo},
                                                     {QString(), QString("x"), QString("y"), QString(c.cardNo),
                                                      QByteArray(9000, 'z')}}));
        TZvHoneywellDrv d(s);
        const TGot g = GetRec(d, kT);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.state, c.state);
        // The name comes from the first row only. With its first column empty, the name is the
        // second column plus the initial of the third.
        EXPECT_EQ(g.fio, "Олег П.");
        if (c.state == 1) {
            EXPECT_EQ(g.key, c.cardNo);
            EXPECT_EQ(g.id, c.cardNo);
            EXPECT_EQ(g.photo, photo);
        }
        const auto calls = s.calls();
        ASSERT_GE(calls.size(), 2u);
        // The badge select is bound to the queued card text as it stands, and a skip adds one more
        // call after it.
        EXPECT_EQ(calls[1].params, std::vector<SqlValue>{QString(c.cardNo)});
        EXPECT_EQ(calls.size(), c.state == -2 ? 3u : 2u);
        // A card number that is no whole number is no data fault, only a skip.
        EXPECT_FALSE(d.TakeSkip());
    }
}

}  // namespace
