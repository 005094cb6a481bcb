/*
 * Checks Win1251Codec on chosen byte and character pairs, over all 256 bytes, on mixed text, and
 * on characters the code page lacks. The parameterised suite runs one decode and one encode for
 * each pair. The full-range test checks that decoding is one-to-one, which is what lets encoding
 * invert it.
 */
#include "Win1251Codec.h"

#include <gtest/gtest.h>

#include <set>

namespace zv {
namespace {

struct CodePoint {
    unsigned char byte;
    char16_t unicode;
};

class Win1251Table : public ::testing::TestWithParam<CodePoint> {};

TEST_P(Win1251Table, DecodesAndEncodesBack)
{
    const CodePoint p = GetParam();
    const QByteArray byte(1, static_cast<char>(p.byte));
    EXPECT_EQ(Win1251Codec::decode(byte), QString(QChar(p.unicode)));
    EXPECT_EQ(Win1251Codec::encode(QString(QChar(p.unicode))), byte);
}

// The samples cover the ASCII edges, the 0x80–0xBF block of symbols and extra Cyrillic letters,
// and both ends of the main Cyrillic alphabet at 0xC0–0xFF.
INSTANTIATE_TEST_SUITE_P(Samples, Win1251Table,
                         ::testing::Values(CodePoint{0x00, 0x0000}, CodePoint{0x41, u'A'}, CodePoint{0x7F, 0x007F},
                                           CodePoint{0x80, u'Ђ'}, CodePoint{0x88, u'€'}, CodePoint{0x96, u'–'},
                                           CodePoint{0x98, 0x0098},  // unassigned: kept as U+0098
                                           CodePoint{0x99, u'™'}, CodePoint{0xA0, 0x00A0}, CodePoint{0xA5, u'Ґ'},
                                           CodePoint{0xA8, u'Ё'}, CodePoint{0xB8, u'ё'}, CodePoint{0xB9, u'№'},
                                           CodePoint{0xBF, u'ї'}, CodePoint{0xC0, u'А'}, CodePoint{0xDF, u'Я'},
                                           CodePoint{0xE0, u'а'}, CodePoint{0xFF, u'я'}));

TEST(Win1251Codec, EveryByteRoundTripsToItsOwnCharacter)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = Win1251Codec::decode(all);
    ASSERT_EQ(text.size(), 256);
    // Putting the 256 UTF-16 units in a set and counting 256 shows that no two bytes decode to the
    // same character.
    EXPECT_EQ(std::set<char16_t>(text.utf16(), text.utf16() + text.size()).size(), 256u);
    EXPECT_EQ(Win1251Codec::encode(text), all);
}

TEST(Win1251Codec, TextRoundTrips)
{
    const QString name = QStringLiteral("Иванов Ёжик №5 O'Neil");
    EXPECT_EQ(Win1251Codec::decode(Win1251Codec::encode(name)), name);
}

TEST(Win1251Codec, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach)
{
    EXPECT_EQ(Win1251Codec::encode(QStringLiteral("a中b")), QByteArray("a?b"));
    // A character outside the BMP takes two UTF-16 units, yet it still becomes a single '?'.
    EXPECT_EQ(Win1251Codec::encode(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y"));  // outside the BMP
    EXPECT_EQ(Win1251Codec::encode(QStringLiteral("é")), QByteArray("?"));
}

}  // namespace
}  // namespace zv
