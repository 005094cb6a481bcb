#include "PhotoPrep.h"

#include "ImgFunctionLib.h"
#include "TestPictures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <limits>
#include <vector>

using namespace zv;
using namespace zv::test;

namespace {

QImage Decode(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// What a colour became in a greyscale source picture.
QColor AsGrey(const QColor& colour) {
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(colour);
    return pixel.convertToFormat(QImage::Format_Grayscale8).pixelColor(0, 0);
}

// Mean absolute difference per colour channel of two pictures of the same size.
double MeanChannelDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

}  // namespace

TEST(NormalizedPhotoSize, LongerSideBecomes1400RoundedHalfToEven) {
    const std::pair<QSize, QSize> cases[] = {
        {{2800, 1001}, {1400, 500}},  // 500.5 rounds down to the even 500
        {{2800, 1003}, {1400, 502}},  // 501.5 rounds up to the even 502
        {{1001, 2800}, {500, 1400}},
        {{4000, 3000}, {1400, 1050}},
        {{3000, 4000}, {1050, 1400}},
        {{1401, 1000}, {1400, 999}},
        {{1401, 1401}, {1400, 1400}},  // a square is judged by its height
        {{1400, 1400}, {1400, 1400}},
        {{1400, 900}, {1400, 900}},
        {{800, 600}, {800, 600}},
        {{1, 5000}, {1, 1400}},  // 0.28 would round to nothing
        {{5000, 1}, {1400, 1}},
        {{0, 0}, {0, 0}},
    };
    for (const auto& [original, expected] : cases)
        EXPECT_EQ(NormalizedPhotoSize(original), expected)
            << original.width() << "x" << original.height();
}

// Real files of each kind through NormalizePhoto: what comes out and at what size.
TEST(NormalizePhoto, ShrinksLargePicturesToAColourJpegAtQuality90) {
    struct Case {
        const char* name;
        QByteArray photo;
        QSize expected;
        bool grey = false;
    };
    const QImage wide = TwoToneImage({2800, 1001});
    const Case cases[] = {
        {"JPEG 2800x1001", Encode(wide, "jpeg"), {1400, 500}},
        {"JPEG portrait", Encode(TwoToneImage({1001, 2800}), "jpeg"), {500, 1400}},
        {"JPEG 1401x1000", Encode(TwoToneImage({1401, 1000}), "jpeg"), {1400, 999}},
        {"JPEG 12 megapixel", Encode(TwoToneImage({4000, 3000}), "jpeg", 95), {1400, 1050}},
        {"EXIF JPEG", WithExifHeader(Encode(TwoToneImage({3000, 2000}), "jpeg")), {1400, 933}},
        // Recognised by the start-of-image marker, not by a JFIF or EXIF name at offset 6.
        {"JPEG without any APP segment", WithoutAppHeader(Encode(TwoToneImage({3000, 2000}), "jpeg")), {1400, 933}},
        {"JPEG with only an XMP segment", WithXmpHeader(Encode(TwoToneImage({3840, 2400}), "jpeg")), {1400, 875}},
        {"greyscale JPEG", Encode(TwoToneImage({2800, 2000}, QImage::Format_Grayscale8), "jpeg"), {1400, 1000}, true},
        {"JPEG strip 1x5000", Encode(TwoToneImage({1, 5000}), "jpeg"), {1, 1400}},
        {"BMP 2800x1001", Encode(wide, "bmp"), {1400, 500}},
        {"paletted BMP", Encode(TwoToneImage({2000, 1600}, QImage::Format_Indexed8), "bmp"), {1400, 1120}},
        {"placeable metafile", PlaceableMetafile(QRect(0, 0, 2000, 1000), 96,
                                                 {StretchDibRecord(TwoToneImage({200, 100}), {0, 0, 2000, 1000})}),
         {1400, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray photo = c.photo;
        QString err;
        ASSERT_TRUE(NormalizePhoto(photo, err)) << err.toStdString();
        EXPECT_TRUE(err.isEmpty());
        ASSERT_NE(photo, c.photo);

        QBuffer buffer(&photo);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(GetGraphicClassFromStream(buffer), TGraphicKind::Jpeg);
        const JpegFrame frame = ReadJpegFrame(photo);
        EXPECT_TRUE(frame.baseline);
        EXPECT_EQ(frame.components, 3);
        EXPECT_EQ(frame.lumaDcQuant, 3);  // libjpeg's table at quality 90

        const QImage out = Decode(photo);
        ASSERT_EQ(out.size(), c.expected);
        if (c.expected.width() > 20) {  // colour and orientation survive
            const auto want = [&c](const QColor& colour) { return c.grey ? AsGrey(colour) : colour; };
            const QColor left = out.pixelColor(c.expected.width() / 8, c.expected.height() / 2);
            const QColor right = out.pixelColor(c.expected.width() * 7 / 8, c.expected.height() / 2);
            EXPECT_NEAR(left.red(), want(kLeftColour).red(), 6);
            EXPECT_NEAR(left.blue(), want(kLeftColour).blue(), 6);
            EXPECT_NEAR(right.red(), want(kRightColour).red(), 6);
            EXPECT_NEAR(right.blue(), want(kRightColour).blue(), 6);
        }
    }
}

// Photos that need no shrinking or cannot be measured go to the terminal byte for byte.
TEST(NormalizePhoto, LeavesOtherPhotosAsTheyCame) {
    const QByteArray largeJpeg = Encode(TwoToneImage({3000, 2000}), "jpeg");
    const QByteArray smallJpeg = Encode(TwoToneImage({800, 600}), "jpeg");
    const std::pair<const char*, QByteArray> cases[] = {
        {"JPEG exactly 1400x1400", Encode(TwoToneImage({1400, 1400}), "jpeg")},
        {"JPEG 1400x900", Encode(TwoToneImage({1400, 900}), "jpeg")},
        {"small JPEG", smallJpeg},
        {"small BMP", Encode(TwoToneImage({640, 480}), "bmp")},
        {"PNG 5000x5000", Encode(TwoToneImage({5000, 5000}, QImage::Format_Grayscale8), "png")},
        {"small JPEG cut in half", smallJpeg.left(smallJpeg.size() / 2)},
        {"large JPEG cut inside its header", largeJpeg.left(100)},
        {"GIF header of 3000x2000", QByteArray("GIF89a\xB8\x0B\xD0\x07\0\0\0", 13)},
        // A whole readable GIF is still no bitmap: the terminal is left to judge it.
        {"GIF 1800x1200", TwoToneGif({1800, 1200})},
        {"three bytes", QByteArray("abc")},
        {"metafile with vector drawing", PlaceableMetafile(QRect(0, 0, 3000, 2000), 96, {MetaRecord(0x0213, {5, 5})})},
    };
    // The GIF is a real one: Qt's own GIF decoder reads it whole.
    ASSERT_EQ(Decode(TwoToneGif({1800, 1200})).size(), QSize(1800, 1200));
    for (const auto& [name, original] : cases) {
        QByteArray photo = original;
        QString err;
        EXPECT_TRUE(NormalizePhoto(photo, err)) << name;
        EXPECT_TRUE(err.isEmpty()) << name;
        EXPECT_EQ(photo, original) << name;
    }
}

// A JPEG cut short still decodes, padded with grey; shrinking it would send a made-up
// picture, so a photo that must shrink and is incomplete is refused with a reason instead.
TEST(NormalizePhoto, RefusesALargePhotoThatIsCutShort) {
    const QByteArray large = Encode(PhotoLikeImage({3000, 2000}), "jpeg");
    for (const qsizetype kept : {large.size() / 2, large.size() - 2}) {
        QByteArray photo = large.left(kept);
        QString err;
        EXPECT_FALSE(NormalizePhoto(photo, err)) << kept;
        EXPECT_FALSE(err.isEmpty()) << kept;
        EXPECT_EQ(photo, large.left(kept)) << kept;  // never half a photo left behind
    }
}

// A photo read back from a file, as the upload of a file does.
TEST(NormalizePhoto, WorksOnTheBytesOfAPhotoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("face.jpg"));
    ASSERT_TRUE(TwoToneImage({2800, 1001}).save(path, "jpeg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray photo = file.readAll();
    QString err;
    ASSERT_TRUE(NormalizePhoto(photo, err)) << err.toStdString();
    EXPECT_EQ(Decode(photo).size(), QSize(1400, 500));
}

// Decoding a large JPEG straight at a reduced scale must give what decoding it whole and
// shrinking it gives: the same size, and the same pixels but for JPEG's own error.
TEST(NormalizePhoto, ScaledDecodingMatchesDecodingWholeThenShrinking) {
    for (const QSize size : {QSize(4000, 3000), QSize(1600, 1200), QSize(2800, 1001)}) {
        const QByteArray original = Encode(PhotoLikeImage(size), "jpeg", 92);
        const QSize target = NormalizedPhotoSize(size);
        const QImage reference =
            Decode(original).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

        QByteArray photo = original;
        QString err;
        ASSERT_TRUE(NormalizePhoto(photo, err)) << err.toStdString();
        const QImage out = Decode(photo);
        ASSERT_EQ(out.size(), reference.size()) << size.width();
        EXPECT_LT(MeanChannelDifference(out, reference), 2.5) << size.width();
    }
}

TEST(PhotoToBase64Lines, BreaksTheTextWithCrLfAfterEvery76Characters) {
    struct Case {
        int bytes;
        QList<int> lineLengths;
    };
    const Case cases[] = {
        {0, {0}},      {1, {4}},        {56, {76}},         {57, {76}},
        {58, {76, 4}}, {114, {76, 76}}, {115, {76, 76, 4}}, {171, {76, 76, 76}},
    };
    for (const Case& c : cases) {
        QByteArray bytes(c.bytes, '\0');
        for (int i = 0; i < c.bytes; ++i)
            bytes[i] = char(i * 31 + 7);
        const QString text = PhotoToBase64Lines(bytes);
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QList<int> lengths;
        for (const QString& line : lines)
            lengths.append(line.size());
        EXPECT_EQ(lengths, c.lineLengths) << c.bytes;
        EXPECT_EQ(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n"))) << c.bytes;
        EXPECT_EQ(text.count(QLatin1Char('\r')), text.count(QStringLiteral("\r\n"))) << c.bytes;
        EXPECT_EQ(QByteArray::fromBase64(lines.join(QString()).toLatin1()), bytes) << c.bytes;
    }
    EXPECT_EQ(PhotoToBase64Lines(QByteArray("\xFF\xD8\xFF", 3)), QStringLiteral("/9j/"));
}

// A photo is prepared once however many clients upload it, also when they ask at once.
TEST(TPhotoTextCache, PreparesEachPhotoOnceForAllThreads) {
    const QByteArray a = Encode(PhotoLikeImage({2800, 1001}), "jpeg");
    const QByteArray b = Encode(PhotoLikeImage({1001, 2800}), "jpeg");
    const TPreparedPhoto direct = PreparePhotoText(a);
    ASSERT_TRUE(direct.ok);
    TPhotoTextCache cache;
    std::vector<std::future<TPreparedPhoto>> asks;
    for (int i = 0; i < 8; ++i)
        asks.push_back(std::async(std::launch::async, [&cache, &a] { return cache.Get(a); }));
    for (auto& f : asks)
        EXPECT_EQ(f.get().text, direct.text);
    EXPECT_EQ(cache.Prepared(), 1u);
    // Equal bytes are the same photo wherever they are held; other bytes are another.
    EXPECT_EQ(cache.Get(QByteArray(a.constData(), a.size())).text, direct.text);
    EXPECT_EQ(cache.Get(b).text, PreparePhotoText(b).text);
    EXPECT_EQ(cache.Prepared(), 2u);
}

TEST(TPhotoTextCache, KeepsTheRecentlyUsedWithinItsBoundAndRemembersRefusals) {
    std::vector<QByteArray> photos;
    qsizetype total = 0, smallest = std::numeric_limits<qsizetype>::max();
    for (int i = 0; i < 3; ++i) {
        photos.push_back(Encode(PhotoLikeImage({300 + i, 200}), "jpeg"));
        const qsizetype bytes = photos.back().size() + PreparePhotoText(photos.back()).text.size() * 2;
        total += bytes;
        smallest = std::min(smallest, bytes);
    }
    TPhotoTextCache cache(total - smallest);  // any two fit, never all three
    cache.Get(photos[0]);
    cache.Get(photos[1]);
    cache.Get(photos[0]);
    cache.Get(photos[2]);  // the least recently used goes: photos[1]
    EXPECT_EQ(cache.Prepared(), 3u);
    cache.Get(photos[0]);
    cache.Get(photos[2]);
    EXPECT_EQ(cache.Prepared(), 3u);
    cache.Get(photos[1]);
    EXPECT_EQ(cache.Prepared(), 4u);

    const QByteArray large = Encode(PhotoLikeImage({3000, 2000}), "jpeg");
    const QByteArray cut = large.left(large.size() / 2);
    for (int i = 0; i < 2; ++i) {
        const TPreparedPhoto refused = cache.Get(cut);
        EXPECT_FALSE(refused.ok);
        EXPECT_FALSE(refused.err.isEmpty());
    }
    EXPECT_EQ(cache.Prepared(), 5u);
}
