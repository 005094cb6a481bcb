// A SQL Server driver on the recording fake session, with real pictures for
// the photos its scripted rows carry.
#pragma once

#include "MsSqlAcsDriver.h"
#include "SqlServerDrivers.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "QtPrinters.h"

namespace zv::testing {

// A real JPEG, padded after its end marker to `size` bytes when given.
inline QByteArray TestJpeg(int seed, int size = 0) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor::fromHsv(seed * 37 % 360, 200, 200));
    QByteArray bytes;
    {
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPEG", 90);
    }
    if (size > 0) {
        EXPECT_LE(bytes.size(), size);
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    }
    return bytes;
}

// A real picture of noise, so that even PNG stays well above 3000 bytes.
inline QByteArray TestImage(const char* format, int seed) {
    QImage img(80, 60, QImage::Format_RGB32);
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (int y = 0; y < img.height(); ++y) {
        for (int i = 0; i < img.width(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            img.setPixel(i, y, x | 0xFF000000u);
        }
    }
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

}  // namespace zv::testing
