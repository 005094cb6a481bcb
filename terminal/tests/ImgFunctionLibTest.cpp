/*
 * Tests how the image library judges a picture's kind from its first bytes, and how it loads each
 * kind into a QImage. The inputs are pictures built by the TestPictures helpers. KindOf and Load
 * wrap the bytes in a read-only QBuffer, the stream form both library functions take. The cases
 * check that JPEG, PNG and placeable metafiles are told apart whatever their APP segments or
 * letter case, and that anything else is taken for a bitmap. They also check that a PNG lands on a
 * fixed 105x105 surface and that every failure leaves a reason and a null picture.
 */
#include "ImgFunctionLib.h"

#include "TestPictures.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace zv;
using namespace zv::test;

namespace {

// The buffer is opened at position 0, so the judgement starts at the first byte.
TGraphicKind KindOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return GetGraphicClassFromStream(buffer);
}

bool Load(const QByteArray& bytes, QImage& picture, QString& err) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return LoadImageFromStream(buffer, picture, err);
}

// The name is streamed into each failed expectation, so a failure says which input broke.
struct KindCase {
    const char* name;
    QByteArray bytes;
    TGraphicKind kind;
};

}  // namespace

// The cut-short cases show that the two-byte start-of-image marker alone is not enough for JPEG,
// and that a name at offset 6 needs all four letters. Unknown input, empty input included, is
// taken for a bitmap rather than refused; so is a real GIF. The last two cases show the PNG test
// is tried before the JPEG and metafile tests.
TEST(GetGraphicClassFromStream, JudgesTheKindFromTheFirstBytes) {
    const QByteArray jpeg = Encode(TwoToneImage({16, 16}), "jpeg");
    const KindCase cases[] = {
        {"JFIF JPEG as Qt writes it", jpeg, TGraphicKind::Jpeg},
        {"EXIF JPEG", WithExifHeader(jpeg), TGraphicKind::Jpeg},
        {"exif in lower case", WithExifHeader(jpeg, "exif"), TGraphicKind::Jpeg},
        {"JPEG without any APP segment", WithoutAppHeader(jpeg), TGraphicKind::Jpeg},
        {"JPEG with only an XMP segment", WithXmpHeader(jpeg), TGraphicKind::Jpeg},
        {"JPEG with an Adobe segment first", QByteArray("\xFF\xD8\xFF\xEE\0\x0E" "Adobe", 11), TGraphicKind::Jpeg},
        {"start-of-image marker cut short", QByteArray("\xFF\xD8", 2), TGraphicKind::Bitmap},
        {"PNG", Encode(TwoToneImage({16, 16}), "png"), TGraphicKind::Png},
        {"png in lower case", QByteArray("\x89png\r\n\x1a\n", 8), TGraphicKind::Png},
        {"placeable metafile key", QByteArray("\xD7\xCD\xC6\x9A", 4), TGraphicKind::Metafile},
        {"BMP", Encode(TwoToneImage({16, 16}), "bmp"), TGraphicKind::Bitmap},
        {"GIF", TwoToneGif({16, 16}), TGraphicKind::Bitmap},
        {"three bytes", QByteArray("abc"), TGraphicKind::Bitmap},
        {"empty", QByteArray(), TGraphicKind::Bitmap},
        {"JFIF cut one byte short", QByteArray("\0\0\0\0\0\0JFI", 9), TGraphicKind::Bitmap},
        {"PNG test wins over JPEG test", QByteArray("\x89PNG\r\nJFIF", 10), TGraphicKind::Png},
        {"PNG test wins over metafile test", QByteArray("\xD7PNG", 4), TGraphicKind::Png},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(KindOf(c.bytes), c.kind) << c.name;
}

// Seeking past "junk" shows that the judgement reads from the current position, not from the
// start, and leaves the position where it was. A caller can then decode from that same place.
TEST(GetGraphicClassFromStream, ReadsFromThePositionAndRestoresIt) {
    QBuffer buffer;
    buffer.setData(QByteArray("junk") + Encode(TwoToneImage({8, 8}), "png"));
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(4);
    EXPECT_EQ(GetGraphicClassFromStream(buffer), TGraphicKind::Png);
    EXPECT_EQ(buffer.pos(), 4);
}

// Pixel (5, 15) lies in the left half of the 40x30 picture; the tolerance of 6 allows for JPEG's
// loss. Each APP-segment variant must decode to the same size and colour as the plain JPEG.
TEST(LoadImageFromStream, DecodesEachKindWithItsOwnDecoder) {
    const QImage source = TwoToneImage({40, 30});
    for (const char* format : {"jpeg", "bmp"}) {
        QImage picture;
        QString err;
        ASSERT_TRUE(Load(Encode(source, format), picture, err)) << format << err.toStdString();
        EXPECT_EQ(picture.size(), QSize(40, 30)) << format;
    }
    const QByteArray jpeg = Encode(source, "jpeg");
    for (const QByteArray& variant : {WithExifHeader(jpeg), WithXmpHeader(jpeg), WithoutAppHeader(jpeg)}) {
        QImage picture;
        QString err;
        ASSERT_TRUE(Load(variant, picture, err)) << err.toStdString();
        EXPECT_EQ(picture.size(), QSize(40, 30));
        EXPECT_NEAR(picture.pixelColor(5, 15).red(), kLeftColour.red(), 6);
        EXPECT_NEAR(picture.pixelColor(5, 15).blue(), kLeftColour.blue(), 6);
    }
}

// The 300x60 PNG is drawn from the surface's top-left corner. Column 104 is its last visible
// column, and rows from 60 down stay white, as (50, 80) shows.
TEST(LoadImageFromStream, DrawsAPngOntoTheEmptyHoldersSurface) {
    QImage picture;
    QString err;
    ASSERT_TRUE(Load(Encode(TwoToneImage({300, 60}), "png"), picture, err)) << err.toStdString();
    EXPECT_EQ(picture.size(), QSize(105, 105));
    EXPECT_EQ(picture.pixelColor(0, 0), kLeftColour);
    EXPECT_EQ(picture.pixelColor(104, 59), kLeftColour);  // the PNG is cut at the surface's edge
    EXPECT_EQ(picture.pixelColor(50, 80), QColor(Qt::white));
}

// Each failure must leave both a non-empty reason and a null picture, never a partial one.
TEST(LoadImageFromStream, FailsWithAReasonOnWhatItsDecoderCannotRead) {
    const QByteArray jpeg = Encode(TwoToneImage({40, 30}), "jpeg");
    const std::pair<const char*, QByteArray> cases[] = {
        // Only the bitmap decoder reads what is taken for a bitmap, however readable it is otherwise.
        {"real GIF taken for a bitmap", TwoToneGif({40, 30})},
        {"three bytes", QByteArray("abc")},
        {"JFIF header only", jpeg.left(24)},
        {"broken PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)},
    };
    for (const auto& [name, bytes] : cases) {
        QImage picture;
        QString err;
        EXPECT_FALSE(Load(bytes, picture, err)) << name;
        EXPECT_FALSE(err.isEmpty()) << name;
        EXPECT_TRUE(picture.isNull()) << name;
    }
}

// Pixels 20 and 280 fall in the left and right halves of the 300x200 result, so the bitmap must be
// stretched over the whole box, not just copied at its own 90x40 size.
TEST(LoadImageFromStream, PlaysTheBitmapOfAPlaceableMetafile) {
    // 4500 x 3000 units of 1/1440 inch shown at 96 dpi: 300 x 200 pixels.
    const QByteArray wmf = PlaceableMetafile(QRect(0, 0, 4500, 3000), 1440,
                                             {MetaRecord(0x0103, {8}),  // SetMapMode, no effect on a copy
                                              MetaRecord(0x020B, {0, 0}), MetaRecord(0x020C, {3000, 4500}),
                                              StretchDibRecord(TwoToneImage({90, 40}), QRect(0, 0, 4500, 3000))});
    ASSERT_EQ(KindOf(wmf), TGraphicKind::Metafile);
    QImage picture;
    QString err;
    ASSERT_TRUE(Load(wmf, picture, err)) << err.toStdString();
    EXPECT_EQ(picture.size(), QSize(300, 200));
    EXPECT_EQ(picture.pixelColor(20, 100), kLeftColour);
    EXPECT_EQ(picture.pixelColor(280, 100), kRightColour);
}

// Flipping one bit of byte 20 is what the "bad header checksum" case relies on. Only the huge box
// has its exact reason checked.
TEST(LoadImageFromStream, RefusesMetafilesItCannotPlayWhole) {
    const QRect box(0, 0, 200, 100);
    QByteArray badChecksum = PlaceableMetafile(box, 96, {StretchDibRecord(TwoToneImage({20, 10}), box)});
    badChecksum[20] = char(badChecksum[20] ^ 1);
    const std::pair<const char*, QByteArray> cases[] = {
        {"vector drawing", PlaceableMetafile(box, 96, {MetaRecord(0x0213, {50, 50})})},  // LineTo
        {"no picture at all", PlaceableMetafile(box, 96, {})},
        {"bad header checksum", badChecksum},
        {"cut short", PlaceableMetafile(box, 96, {StretchDibRecord(TwoToneImage({20, 10}), box)}).left(120)},
        // 16000 x 16000 pixels: refused by its header, before a gigabyte is taken for the surface.
        {"huge box", PlaceableMetafile(QRect(0, 0, 16000, 16000), 96, {})},
    };
    for (const auto& [name, bytes] : cases) {
        QImage picture;
        QString err;
        EXPECT_FALSE(Load(bytes, picture, err)) << name;
        EXPECT_FALSE(err.isEmpty()) << name;
        // Comparing as a string_view compares the text of the name rather than the pointer.
        if (std::string_view(name) == "huge box")
            EXPECT_EQ(err, QStringLiteral("метафайл: недопустимый размер"));
    }
}
