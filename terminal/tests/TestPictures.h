// Real picture files made on the fly for the photo tests: JPEG, PNG and BMP through Qt's
// own writers, and the variants Qt does not write (EXIF header, no header, placeable metafile).
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QRect>
#include <QtEndian>

#include <algorithm>
#include <initializer_list>

namespace zv::test {

inline const QColor kLeftColour(200, 30, 30);
inline const QColor kRightColour(30, 40, 210);

// Left half one colour, right half another: shows a picture kept its colour and orientation.
inline QImage TwoToneImage(QSize size, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kRightColour);
    QPainter(&image).fillRect(0, 0, (size.width() + 1) / 2, size.height(), kLeftColour);
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

// Photo-like content: smooth gradients with sharp edges and fine detail, so that JPEG sizes
// and scaling errors resemble those of a real photograph.
inline QImage PhotoLikeImage(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(240, 200, 150));
    sky.setColorAt(1, QColor(40, 70, 120));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    const int unit = std::max(1, size.width() / 40);
    for (int i = 0; i < 60; ++i) {
        p.setPen(QPen(QColor::fromHsv((i * 37) % 360, 180, 200), 1 + i % 4));
        p.setBrush(QColor::fromHsv((i * 53) % 360, 120, 120 + i % 100));
        p.drawEllipse(QPoint((i * 7919) % size.width(), (i * 104729) % size.height()), unit * (1 + i % 5),
                      unit * (1 + i % 3));
    }
    for (int x = 0; x < size.width(); x += 3)  // fine vertical texture
        p.fillRect(x, size.height() / 2, 1, size.height() / 8, QColor(0, 0, 0, 60));
    return image;
}

inline QByteArray Encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A camera photograph: photo-like content with sensor-like grain of up to
// `grain` levels per channel, so that the JPEG carries as much data as a camera's.
inline QByteArray CameraJpeg(QSize size, quint32 seed = 42, int grain = 6, int quality = 92) {
    QImage image = PhotoLikeImage(size);
    QRandomGenerator noise(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(noise.bounded(2 * grain + 1)) - grain;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    return Encode(image, "jpeg", quality);
}

// Qt writes its JPEGs with a JFIF APP0 segment of 16 bytes right after the start marker.
constexpr qsizetype kQtJfifEnd = 2 + 2 + 16;

// The same JPEG with an APP1 segment of this payload instead of JFIF.
inline QByteArray WithApp1Segment(const QByteArray& qtJpeg, const QByteArray& payload) {
    QByteArray length(2, '\0');
    qToBigEndian<quint16>(quint16(payload.size() + 2), length.data());
    return QByteArray("\xFF\xD8\xFF\xE1", 4) + length + payload + qtJpeg.mid(kQtJfifEnd);
}

// The same JPEG with an APP1 EXIF segment (its identifier spelt as given) instead of JFIF.
inline QByteArray WithExifHeader(const QByteArray& qtJpeg, const char* identifier = "Exif") {
    QByteArray app1 = QByteArray(identifier, 4) + QByteArray("\0\0", 2);
    app1 += QByteArray("II*\0\x08\0\0\0", 8);  // little-endian TIFF header, first IFD at 8
    app1 += QByteArray("\0\0\0\0\0\0", 6);     // an empty IFD, no next IFD
    return WithApp1Segment(qtJpeg, app1);
}

// The same JPEG with only an XMP packet in APP1, as image editors save it.
inline QByteArray WithXmpHeader(const QByteArray& qtJpeg) {
    QByteArray app1("http://ns.adobe.com/xap/1.0/", 29);  // the namespace with its terminating zero
    app1 += R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>)"
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/><?xpacket end="w"?>)";
    return WithApp1Segment(qtJpeg, app1);
}

// The same JPEG with no APP segment at all: its tables start at offset 2.
inline QByteArray WithoutAppHeader(const QByteArray& qtJpeg) {
    return QByteArray("\xFF\xD8", 2) + qtJpeg.mid(kQtJfifEnd);
}

struct JpegFrame {
    bool baseline = false;
    int components = 0;
    int lumaDcQuant = 0;  // first entry of the first quantisation table; 3 at quality 90
};

inline JpegFrame ReadJpegFrame(const QByteArray& jpeg) {
    JpegFrame f;
    const qsizetype sof0 = jpeg.indexOf(QByteArrayView("\xFF\xC0", 2));
    f.baseline = sof0 >= 0 && jpeg.indexOf(QByteArrayView("\xFF\xC2", 2)) < 0;
    if (sof0 >= 0 && sof0 + 9 < jpeg.size())
        f.components = quint8(jpeg[sof0 + 9]);
    const qsizetype dqt = jpeg.indexOf(QByteArrayView("\xFF\xDB", 2));
    if (dqt >= 0 && dqt + 5 < jpeg.size())
        f.lumaDcQuant = quint8(jpeg[dqt + 5]);
    return f;
}

// --- GIF (Qt reads GIF but does not write it) -----------------------------------------

// A real GIF of this size: left half kLeftColour, right half kRightColour. Its LZW data
// stays uncompressed: a clear code before every two pixels keeps the codes 3 bits wide.
inline QByteArray TwoToneGif(QSize size) {
    const auto le16 = [](QByteArray& b, int v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    QByteArray gif("GIF89a");
    le16(gif, size.width());
    le16(gif, size.height());
    gif += char(0x81);  // a global colour table of 4 entries
    gif += QByteArray(2, '\0');
    for (const QColor& c : {kLeftColour, kRightColour, QColor(Qt::white), QColor(Qt::black)})
        for (const int channel : {c.red(), c.green(), c.blue()})
            gif += char(channel);
    gif += char(0x2C);  // one image covering the screen
    le16(gif, 0);
    le16(gif, 0);
    le16(gif, size.width());
    le16(gif, size.height());
    gif += char(0);
    gif += char(2);  // LZW minimum code size

    constexpr int kClear = 4, kEnd = 5;
    QByteArray data;
    quint32 bits = 0;
    int used = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << used;
        used += 3;
        while (used >= 8) {
            data += char(bits & 0xFF);
            bits >>= 8;
            used -= 8;
        }
    };
    const int half = (size.width() + 1) / 2;
    const qint64 pixels = qint64(size.width()) * size.height();
    for (qint64 i = 0; i < pixels; ++i) {
        if (i % 2 == 0)
            put(kClear);
        put(i % size.width() < half ? 0 : 1);
    }
    put(kEnd);
    if (used > 0)
        data += char(bits & 0xFF);
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const qsizetype n = std::min<qsizetype>(255, data.size() - at);
        gif += char(n);
        gif += data.mid(at, n);
    }
    gif += char(0);
    gif += char(0x3B);
    return gif;
}

// --- placeable Windows metafile -------------------------------------------------------

inline void AppendLe16(QByteArray& b, quint16 v) {
    char le[2];
    qToLittleEndian(v, le);
    b.append(le, 2);
}

inline void AppendLe32(QByteArray& b, quint32 v) {
    char le[4];
    qToLittleEndian(v, le);
    b.append(le, 4);
}

inline QByteArray MetaRecord(quint16 function, std::initializer_list<qint16> params, const QByteArray& tail = {}) {
    QByteArray r;
    AppendLe32(r, quint32(3 + params.size() + tail.size() / 2));
    AppendLe16(r, function);
    for (qint16 p : params)
        AppendLe16(r, quint16(p));
    return r + tail;
}

// StretchDIBits of the whole picture onto dest (logical units), SRCCOPY, RGB colours.
inline QByteArray StretchDibRecord(const QImage& picture, QRect dest) {
    const QByteArray dib = Encode(picture, "bmp").mid(14);  // a packed DIB is a BMP without its file header
    QByteArray params;
    AppendLe32(params, 0x00CC0020);
    for (int v : {0, picture.height(), picture.width(), 0, 0, dest.height(), dest.width(), dest.y(), dest.x()})
        AppendLe16(params, quint16(v));
    return MetaRecord(0x0F43, {}, params + dib);
}

inline QByteArray PlaceableMetafile(QRect box, quint16 inch, std::initializer_list<QByteArray> records) {
    QByteArray m;
    AppendLe32(m, 0x9AC6CDD7);
    AppendLe16(m, 0);
    for (int v : {box.left(), box.top(), box.left() + box.width(), box.top() + box.height()})
        AppendLe16(m, quint16(v));
    AppendLe16(m, inch);
    AppendLe32(m, 0);
    quint16 checksum = 0;
    for (qsizetype i = 0; i < m.size(); i += 2)
        checksum ^= qFromLittleEndian<quint16>(m.constData() + i);
    AppendLe16(m, checksum);
    QByteArray body;
    for (const QByteArray& r : records)
        body += r;
    body += MetaRecord(0x0000, {});
    AppendLe16(m, 1);  // in memory
    AppendLe16(m, 9);  // header words
    AppendLe16(m, 0x0300);
    AppendLe32(m, quint32((18 + body.size()) / 2));
    AppendLe16(m, 0);
    AppendLe32(m, 0);
    AppendLe16(m, 0);
    return m + body;
}

}  // namespace zv::test
