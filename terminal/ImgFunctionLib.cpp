#include "ImgFunctionLib.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

namespace zv {

namespace {

bool ReadWith(QIODevice& stream, const char* format, QImage& picture, QString& err) {
    QImageReader reader(&stream, format);
    // Only the decoder of the kind: anything else that is handed to it fails and goes out as it came.
    reader.setAutoDetectImageFormat(false);
    // Photos are measured and stored as their pixels lie in the file, rotation tags ignored.
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image)) {
        err = QStringLiteral("Не удалось прочитать изображение (%1): %2")
                  .arg(QString::fromLatin1(format), reader.errorString());
        return false;
    }
    picture = std::move(image);
    return true;
}

// --- Placeable Windows metafile -------------------------------------------------------
// Only metafiles that carry a raster picture are played: photos saved as metafiles hold one
// device-independent bitmap drawn by StretchDIBits or DIBStretchBlt. A vector drawing record
// makes the load fail rather than produce a picture with parts missing.

constexpr qsizetype kPlaceableHeaderSize = 22;
constexpr qsizetype kMetaHeaderSize = 18;
constexpr quint32 kSrcCopy = 0x00CC0020;
constexpr quint16 kDibRgbColors = 0;
constexpr int kScreenDpi = 96;

enum MetaRecord : quint16 {
    kMetaEof = 0x0000,
    kMetaSetWindowOrg = 0x020B,
    kMetaSetWindowExt = 0x020C,
    kMetaDibStretchBlt = 0x0B41,
    kMetaStretchDib = 0x0F43,
};

// Records that only change drawing state irrelevant to a copied bitmap.
bool IsIgnorableMetaRecord(quint16 function) {
    switch (function) {
    case 0x001E:  // SaveDC
    case 0x0127:  // RestoreDC
    case 0x0102:  // SetBkMode
    case 0x0103:  // SetMapMode
    case 0x0104:  // SetROP2
    case 0x0105:  // SetRelAbs
    case 0x0106:  // SetPolyFillMode
    case 0x0107:  // SetStretchBltMode
    case 0x012E:  // SetTextAlign
    case 0x0201:  // SetBkColor
    case 0x0209:  // SetTextColor
    case 0x0231:  // SetMapperFlags
    case 0x0626:  // Escape (comments)
        return true;
    default:
        return false;
    }
}

class LeReader {
public:
    LeReader(const QByteArray& data, qsizetype offset) : data_(&data), pos_(offset) {}
    bool has(qsizetype bytes) const { return pos_ >= 0 && pos_ + bytes <= data_->size(); }
    quint16 u16() { return take<quint16>(); }
    qint16 i16() { return take<qint16>(); }
    quint32 u32() { return take<quint32>(); }
    qsizetype pos() const { return pos_; }

private:
    template <typename T>
    T take() {
        const T v = qFromLittleEndian<T>(data_->constData() + pos_);
        pos_ += sizeof(T);
        return v;
    }
    const QByteArray* data_;
    qsizetype pos_;
};

quint16 Le16(const QByteArray& data, qsizetype offset) {
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

quint32 Le32(const QByteArray& data, qsizetype offset) {
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

// A packed DIB (header, colour table, bits) becomes a BMP file for the bitmap decoder.
// bottomUp tells whether its rows are stored from the bottom line up.
bool DecodeDib(const QByteArray& dib, QImage& image, bool& bottomUp) {
    if (dib.size() < 12)
        return false;
    const quint32 headerSize = Le32(dib, 0);
    qsizetype paletteBytes = 0;
    bottomUp = true;
    if (headerSize == 12) {  // OS/2 core header: three-byte palette entries, always bottom-up
        const quint16 bitCount = Le16(dib, 10);
        if (bitCount <= 8)
            paletteBytes = qsizetype(3) << bitCount;
    } else {
        if (headerSize < 40 || dib.size() < 40)
            return false;
        bottomUp = qint32(Le32(dib, 8)) > 0;
        const quint16 bitCount = Le16(dib, 14);
        const quint32 compression = Le32(dib, 16);
        const quint32 colorsUsed = Le32(dib, 32);
        if (colorsUsed > 256)
            return false;
        paletteBytes = 4 * qsizetype(colorsUsed ? colorsUsed : (bitCount <= 8 ? 1u << bitCount : 0u));
        if (headerSize == 40 && compression == 3)  // BI_BITFIELDS: three masks follow the header
            paletteBytes += 12;
        else if (headerSize == 40 && compression == 6)  // BI_ALPHABITFIELDS: four masks
            paletteBytes += 16;
    }
    QByteArray bmp(14, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian(quint32(14 + dib.size()), bmp.data() + 2);
    qToLittleEndian(quint32(14 + headerSize + paletteBytes), bmp.data() + 10);
    bmp.append(dib);
    return image.loadFromData(bmp, "bmp");
}

// Draws one StretchDIBits / DIBStretchBlt record; r stands after the record's function word.
bool PlayDibRecord(quint16 function, LeReader r, qsizetype recordEnd, const QByteArray& data, QPainter& painter,
                   QString& err) {
    const qsizetype fixedBytes = function == kMetaStretchDib ? 22 : 20;
    if (!r.has(fixedBytes) || r.pos() + fixedBytes >= recordEnd) {
        err = QStringLiteral("метафайл: запись без растра");
        return false;
    }
    const quint32 rop = r.u32();
    const quint16 colorUse = function == kMetaStretchDib ? r.u16() : kDibRgbColors;
    const int srcH = r.i16(), srcW = r.i16(), ySrc = r.i16(), xSrc = r.i16();
    const int dstH = r.i16(), dstW = r.i16(), yDst = r.i16(), xDst = r.i16();
    if (rop != kSrcCopy || colorUse != kDibRgbColors || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
        err = QStringLiteral("метафайл: неподдерживаемый вывод растра");
        return false;
    }
    QImage dib;
    bool bottomUp = true;
    if (!DecodeDib(data.mid(r.pos(), recordEnd - r.pos()), dib, bottomUp)) {
        err = QStringLiteral("метафайл: растр не читается");
        return false;
    }
    // Source rows of a bottom-up DIB are counted from its bottom line.
    const int top = bottomUp ? dib.height() - ySrc - srcH : ySrc;
    painter.drawImage(QRectF(xDst, yDst, dstW, dstH), dib, QRectF(xSrc, top, srcW, srcH));
    return true;
}

bool LoadPlaceableMetafile(const QByteArray& data, QImage& picture, QString& err) {
    if (data.size() < kPlaceableHeaderSize + kMetaHeaderSize) {
        err = QStringLiteral("метафайл: неполный заголовок");
        return false;
    }
    LeReader header(data, 0);
    quint16 checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= header.u16();
    if (checksum != header.u16()) {
        err = QStringLiteral("метафайл: неверная контрольная сумма заголовка");
        return false;
    }
    LeReader box(data, 6);
    const int left = box.i16(), top = box.i16(), right = box.i16(), bottom = box.i16();
    const int inchField = box.u16();
    const int inch = inchField ? inchField : kScreenDpi;
    // The bounding box is in units of 1/inch inch; shown at screen resolution.
    const QSize size(qRound(double(qAbs(right - left)) * kScreenDpi / inch),
                     qRound(double(qAbs(bottom - top)) * kScreenDpi / inch));
    // The box comes from the file: held to the decoders' own limit before any memory is taken.
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (size.isEmpty() || (limitBytes > 0 && qint64(size.width()) * size.height() * 4 > limitBytes)) {
        err = QStringLiteral("метафайл: недопустимый размер");
        return false;
    }
    QImage surface(size, QImage::Format_RGB32);
    if (surface.isNull()) {
        err = QStringLiteral("метафайл: недопустимый размер");
        return false;
    }
    surface.fill(Qt::white);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setViewport(QRect(QPoint(0, 0), size));
    painter.setWindow(left, top, right - left, bottom - top);

    qsizetype pos = kPlaceableHeaderSize + Le16(data, kPlaceableHeaderSize + 2) * qsizetype(2);
    bool drewPicture = false;
    for (;;) {
        LeReader r(data, pos);
        if (!r.has(6)) {
            err = QStringLiteral("метафайл: нет записи конца");
            return false;
        }
        const qsizetype recordEnd = pos + qsizetype(r.u32()) * 2;
        const quint16 function = r.u16();
        if (function == kMetaEof)
            break;
        if (recordEnd < pos + 6 || recordEnd > data.size()) {
            err = QStringLiteral("метафайл: повреждённая запись");
            return false;
        }
        if (function == kMetaSetWindowOrg || function == kMetaSetWindowExt) {
            if (r.pos() + 4 > recordEnd) {
                err = QStringLiteral("метафайл: повреждённая запись");
                return false;
            }
            const int y = r.i16(), x = r.i16();
            QRect window = painter.window();
            if (function == kMetaSetWindowOrg)
                window.moveTopLeft(QPoint(x, y));
            else
                window.setSize(QSize(x, y));
            painter.setWindow(window);
        } else if (function == kMetaStretchDib || function == kMetaDibStretchBlt) {
            if (!PlayDibRecord(function, r, recordEnd, data, painter, err))
                return false;
            drewPicture = true;
        } else if (!IsIgnorableMetaRecord(function)) {
            err = QStringLiteral("метафайл: неподдерживаемая запись 0x%1").arg(function, 4, 16, QLatin1Char('0'));
            return false;
        }
        pos = recordEnd;
    }
    painter.end();
    if (!drewPicture) {
        err = QStringLiteral("метафайл: нет растра");
        return false;
    }
    picture = std::move(surface);
    return true;
}

bool IsTag(const QByteArray& head, qsizetype offset, qsizetype length, std::initializer_list<const char*> tags) {
    if (head.size() < offset + length)
        return false;
    const QByteArray part = head.mid(offset, length).toUpper();
    for (const char* tag : tags)
        if (part == tag)
            return true;
    return false;
}

}  // namespace

TGraphicKind GetGraphicClassFromStream(QIODevice& stream) {
    // peek() never moves the position, whatever the device.
    const QByteArray head = stream.peek(10);
    TGraphicKind kind = TGraphicKind::Bitmap;
    // A JPEG starts with its start-of-image marker and the first segment's marker, whatever
    // that segment is (JFIF, EXIF, XMP, Adobe, or the tables at once).
    if (IsTag(head, 6, 4, {"JFIF", "EXIF"}) || head.startsWith(QByteArrayView("\xFF\xD8\xFF", 3)))
        kind = TGraphicKind::Jpeg;
    if (head.startsWith(QByteArrayView("\xD7\xCD\xC6\x9A", 4)))
        kind = TGraphicKind::Metafile;
    if (IsTag(head, 1, 3, {"PNG"}))
        kind = TGraphicKind::Png;
    return kind;
}

bool LoadImageFromStream(QIODevice& stream, QImage& picture, QString& err) {
    switch (GetGraphicClassFromStream(stream)) {
    case TGraphicKind::Jpeg:
        return ReadWith(stream, "jpeg", picture, err);
    case TGraphicKind::Metafile:
        return LoadPlaceableMetafile(stream.readAll(), picture, err);
    case TGraphicKind::Png: {
        QImage png;
        if (!ReadWith(stream, "png", png, err))
            return false;
        QImage surface(kEmptyHolderSize, QImage::Format_RGB32);
        surface.fill(Qt::white);
        QPainter(&surface).drawImage(0, 0, png);
        picture = std::move(surface);
        return true;
    }
    case TGraphicKind::Bitmap:
        break;
    }
    return ReadWith(stream, "bmp", picture, err);
}

}  // namespace zv
