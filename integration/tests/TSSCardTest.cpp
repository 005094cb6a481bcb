// The TSS card number: 24 bits cut out of the hexadecimal key code through the
// binary-text routines of the driver.
#include "TSSDrv.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

TEST(TssBinaryText, IntToBinStrKeepsTheAskedLowBits) {
    struct Case {
        std::uint16_t bits;
        qint64 value;
        QString expected;
    };
    const Case cases[] = {
        {8, 256, "0"},
        {8, 0x1FF, "11111111"},
        {16, 65535, QString(16, '1')},
        {16, 0x10005, "101"},
        {32, -1, QString(32, '1')},
        {64, -1, QString(64, '1')},
        {7, -1, QString(64, '1')},  // any other width keeps all 64 bits
        {64, 0, "0"},
        {64, 5, "101"},
        {64, std::numeric_limits<qint64>::min(), "1" + QString(63, '0')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntToBinStr(c.bits, c.value), c.expected) << c.bits << " " << c.value;
}

TEST(TssBinaryText, BinStrToInt64ReadsDigitsOrGivesZero) {
    struct Case {
        QString text;
        qint64 expected;
    };
    const Case cases[] = {
        {"101B", 5},  {"101b", 5}, {"101", 5}, {"12", 0},  {"", 0},    {"B", 0},
        {"10 1", 0},  {"1BB", 0},  {"0", 0},   {"1", 1},   {QString(64, '1'), -1},
        {"1" + QString(63, '0'), std::numeric_limits<qint64>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BinStrToInt64(c.text), c.expected) << c.text.toStdString();
}

TEST(TssCard, IsTheTwentyFourBitsAboveTheLowestBitOfTheKeyCode) {
    struct Case {
        QString kluch;
        QString expected;
    };
    const Case cases[] = {
        {"00F623AF", QString::number(0x7B11D7)},
        {"2ABCDEF", QString::number(0x55E6F7)},
        {" 2abcdef ", QString::number(0x55E6F7)},
        {"FFFFFFFFFFFFFFFF", QString::number(0xFFFFFF)},  // more than 24 bits: the low ones stay
        {"3", "1"},
        {"0", "0"},
        {"1", "0"},
        {"XYZ", "0"},  // no hexadecimal number: still a card number, "0"
        {"", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TssCardNumber(c.kluch), c.expected) << c.kluch.toStdString();
        // The same as the arithmetic it stands for.
        EXPECT_EQ(TssCardNumber(c.kluch), QString::number((static_cast<quint64>(HexStrToInt64(c.kluch)) >> 1) & 0xFFFFFF));
    }
}

}  // namespace
