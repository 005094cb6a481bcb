// The decoding rules the drivers share.
#include "AcsDriver.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace zv;

struct ShortFioCase {
    QString last, first, middle, expected;
};

class ShortFioTest : public ::testing::TestWithParam<ShortFioCase> {};

TEST_P(ShortFioTest, LastNameAndInitial) {
    const ShortFioCase& c = GetParam();
    EXPECT_EQ(ShortFio(c.last, c.first, c.middle), c.expected);
}

// Last name and first initial ("Adams B."); no first name drops the middle one ("Adams"); no last
// name moves the first name up with the middle initial ("Bert C."), leaving a leading space when
// only the middle is given.
INSTANTIATE_TEST_SUITE_P(Cases, ShortFioTest,
                         ::testing::Values(ShortFioCase{"Adams", "Bert", "Carl", "Adams B."},
                                           ShortFioCase{"", "Bert", "Carl", "Bert C."},
                                           ShortFioCase{"Adams", "", "Carl", "Adams"},
                                           ShortFioCase{"Adams", "", "", "Adams"},
                                           ShortFioCase{"", "", "Carl", " C."}, ShortFioCase{"", "", "", ""},
                                           ShortFioCase{QString::fromUtf8("Иванов"), QString::fromUtf8("Пётр"), "",
                                                        QString::fromUtf8("Иванов П.")}));

// Sign and surrounding spaces are accepted (" -1 " gives all bits set); empty text, letters, an
// inner space or a value past 64 bits each throw.
TEST(AcsCardNumbers, DecimalTextToSixteenHexDigits) {
    EXPECT_EQ(Int64ToHex16(AcsTextToInt64("255")), "00000000000000FF");
    EXPECT_EQ(Int64ToHex16(AcsTextToInt64(" -1 ")), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(Int64ToHex16(AcsTextToInt64("+16")), "0000000000000010");
    for (const char* bad : {"", "12ab", "1 2", "99999999999999999999"})
        EXPECT_THROW(AcsTextToInt64(bad), EAcsDataError) << bad;
}

// Column names match in any case; a text read as a number is a data fault, a missing column a
// statement fault, and NULL reads as empty bytes.
TEST(AcsRow, ReadsByColumnNameAndTellsDataFromStatementFaults) {
    SqlResult r;
    r.columns = {"ID", "Code", "Photo"};
    r.rows = {{qint64(7), QString("x1"), SqlValue()}};
    const TAcsRow row(r);
    EXPECT_EQ(row.int64("id"), 7);
    EXPECT_EQ(row.text("CODE"), "x1");
    EXPECT_TRUE(row.isNull("photo"));
    EXPECT_TRUE(row.bytes("Photo").isEmpty());
    EXPECT_THROW(row.int64("Code"), EAcsDataError);
    EXPECT_THROW(row.text("Missing"), std::logic_error);
}
