/*
 * Checks the hex helpers. HexStrToInt64 turns a text of hexadecimal digits into a 64-bit value and
 * gives 0 for any text it cannot read whole. BytesToHexStr and BufToHexStr write each byte as two
 * upper-case digits.
 */
#include "ZfFaceIntegrationDriverType.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zv;

struct HexCase {
    QString text;
    qint64 value;
};

class HexStrToInt64Test : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexStrToInt64Test, ReadsOrGivesZero) {
    EXPECT_EQ(HexStrToInt64(GetParam().text), GetParam().value) << GetParam().text.toStdString();
}

// Blanks and control characters around the digits are dropped, but inner blanks, signs and
// prefixes give 0. Leading zeros don't count, while a 17th significant digit gives 0. Sixteen
// digits are taken as the bit pattern, so FFFFFFFFFFFFFFFF reads as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexStrToInt64Test,
    ::testing::Values(HexCase{" 1f ", 31}, HexCase{"\t\r\n1F\x01", 31}, HexCase{"abcDEF", 0xABCDEF},
                      HexCase{"1F 2", 0}, HexCase{"", 0}, HexCase{"   ", 0}, HexCase{"-1", 0}, HexCase{"0x1F", 0},
                      HexCase{"$1F", 0}, HexCase{"1G", 0}, HexCase{"0000000000000000FF", 255},
                      HexCase{"10000000000000000", 0}, HexCase{"FFFFFFFFFFFFFFFF", -1},
                      HexCase{"7FFFFFFFFFFFFFFF", std::numeric_limits<qint64>::max()},
                      HexCase{"8000000000000000", std::numeric_limits<qint64>::min()}));

TEST(BytesToHexStr, TwoUpperCaseDigitsPerByte) {
    EXPECT_EQ(BytesToHexStr(QByteArray("\x00\xAB\x0F", 3)), "00AB0F");
    EXPECT_EQ(BytesToHexStr(QByteArray()), "");
}

TEST(BufToHexStr, ReadsExactlyTheGivenLength) {
    const unsigned char buf[] = {0xFF, 0x10, 0x01, 0x99};
    EXPECT_EQ(BufToHexStr(buf, 3), "FF1001");
    EXPECT_EQ(BufToHexStr(buf, 0), "");
    EXPECT_EQ(BufToHexStr(nullptr, 0), "");
}
