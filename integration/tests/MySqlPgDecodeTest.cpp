// The decoding rules of the Sigur, PERCo-Web and Bastion-2 drivers as tables of
// cases: card numbers per Wiegand type and the photo inside a data URI.
#include "Bast2Drv.h"
#include "PercoWDrv.h"
#include "QtPrinters.h"
#include "SigurDrv.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

// The first byte of a record gives the key's length in bits, as the cases show: 0x18 is 24 bits
// over three bytes, 0x38 is 56 bits over seven. Wiegand type 1 keeps the low 24 bits, type 2 the
// low 32 and type 3 the low 48, while 0, 4 and an unknown type keep the whole key. For example,
// 3801020304050607 with type 1 keeps 0x050607 = 329223.
TEST(SigurCardNumber, CutsTheKeyRecordToTheWiegandType) {
    struct Case {
        const char* record;  // hexadecimal bytes
        std::uint8_t wig;
        const char* expected;
    };
    const Case cases[] = {
        // 24-bit keys are below every cut.
        {"18123456", 0, "1193046"},
        {"18123456", 1, "1193046"},
        {"18123456", 2, "1193046"},
        {"18123456", 3, "1193046"},
        {"18123456", 4, "1193046"},
        {"3801020304050607", 1, "329223"},
        {"3801020304050607", 2, "67438087"},
        {"3801020304050607", 3, "2211975595527"},
        {"3801020304050607", 0, "283686952306183"},
        {"3801020304050607", 4, "283686952306183"},
        {"3801020304050607", 9, "283686952306183"},
        {"38FFFFFFFFFFFFFF", 4, "72057594037927935"},
        {"280102030405", 2, "33752069"},
        {"280102030405", 0, "4328719365"},
        {"20DEADBEEF", 1, "11386607"},
        {"20DEADBEEF", 2, "3735928559"},
        {"1812345699", 0, "1193046"},  // bytes past the key are not read
        {"10ABCD", 1, "0"},            // a length it does not know
        {"00", 0, "0"},
        {"", 1, ""},                   // no key record: no card
    };
    // Expected numbers are decimal text. An empty record gives empty text, not "0".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.record) + " W" + std::to_string(c.wig));
        EXPECT_EQ(TZvSigurDrv::CardNumber(QByteArray::fromHex(c.record), c.wig), c.expected);
    }
}

// In each record the length byte asks for more bytes than follow it: 0x38 asks for seven and gets
// three, 0x18 asks for three and gets none, and 0x20 asks for four and gets two.
TEST(SigurCardNumber, RecordShorterThanItsLengthIsDataError) {
    for (const char* record : {"38010203", "18", "201234"}) {
        SCOPED_TRACE(record);
        EXPECT_THROW(TZvSigurDrv::CardNumber(QByteArray::fromHex(record), 0), EAcsDataError);
    }
}

// The code is hexadecimal text. Types 0 and 1 keep the low 24 bits, type 2 the low 32, and types 3
// and 4 keep all five bytes of 1A2B3C4D5E. Surrounding spaces are trimmed, so " 1f " gives 31.
// Inner spaces, a 0x prefix or empty text give "0" rather than an error, and unlike Sigur an empty
// code gives "0".
TEST(Bast2CardNumber, CutsTheFullCardCodeToTheWiegandType) {
    struct Case {
        const char* code;
        std::uint8_t wig;
        const char* expected;
    };
    const Case cases[] = {
        {"1A2B3C4D5E", 0, "3951966"},  // 3C4D5E: no Wiegand type is cut like W-26
        {"1A2B3C4D5E", 1, "3951966"},
        {"1A2B3C4D5E", 2, "725372254"},  // 2B3C4D5E
        {"1A2B3C4D5E", 3, "112394521950"},
        {"1A2B3C4D5E", 4, "112394521950"},
        {"FFFFFFFFFFFFFFFF", 2, "4294967295"},
        {"FFFFFFFFFFFFFFFF", 4, "18446744073709551615"},  // unsigned, never negative
        {"1000000", 1, "0"},
        {"1000000", 2, "16777216"},
        {" 1f ", 1, "31"},
        {"12 34", 1, "0"},
        {"0x1F", 1, "0"},
        {"", 3, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " W" + std::to_string(c.wig));
        EXPECT_EQ(TZvBast2Drv::CardNumber(c.code, c.wig), c.expected);
    }
}

// The photo's bytes step by 7, which is coprime with 256, so every byte value occurs and any slip
// in decoding changes the result.
TEST(PercoWImage, DecodesTheBase64AfterTheDataUriPrefix) {
    QByteArray photo(4000, '\0');
    for (int i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>(i * 7);
    const QString b64 = QString::fromLatin1(photo.toBase64());
    QString wrapped;
    // The Base64 is cut into 76-character lines ending in CR LF, as MIME wraps it, and the decoder
    // must skip the breaks.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        wrapped += b64.mid(i, 76) + "\r\n";
    struct Case {
        const char* name;
        QString image;
        QByteArray expected;
    };
    const Case cases[] = {
        {"png data URI", "data:image/png;base64," + b64, photo},
        {"jpeg data URI", "data:image/jpeg;base64," + b64, photo},
        // Without "base64" the first six characters go.
        {"no base64 marker", "image:" + b64, photo},
        {"line breaks", "data:image/jpeg;base64," + wrapped, photo},
        {"prefix only", "data:image/jpeg;base64,", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TZvPercoWDrv::DecodeImage(c.image), c.expected);
    }
}

// An @, a control byte or Cyrillic letters after the prefix are not Base64 and raise
// EAcsDataError; they are not skipped the way line breaks are.
TEST(PercoWImage, TextThatIsNoBase64IsDataError) {
    for (const char* image : {"data:image/jpeg;base64,@@@@", "data:image/jpeg;base64,QUJD\x01RA==",
                              "data:image/jpeg;base64,Фото"}) {
        SCOPED_TRACE(image);
        // fromUtf8 is used because the Cyrillic literal is UTF-8 in the source.
        EXPECT_THROW(TZvPercoWDrv::DecodeImage(QString::fromUtf8(image)), EAcsDataError);
    }
}

}  // namespace
