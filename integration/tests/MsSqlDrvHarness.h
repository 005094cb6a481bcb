// A SQL Server driver on the recording fake session: SQL Server cannot run
// here, so what these drivers send is compared with their exact texts and
// their answers are scripted rows.
#pragma once

#include "MsSqlAcsDriver.h"
#include "SqlServerDrivers.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "QtPrinters.h"

namespace zv::testing {

// The trigger every one of these kinds installs on its terminal table.
inline const QString kMsDelDrvTrigger = SqlLines({
    "CREATE TRIGGER DelDrv ON _Driver",
    "AFTER DELETE AS",
    "begin",
    "DELETE FROM _KeysState",
    "WHERE Driver= (select IP from deleted)",
    "end",
});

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

// One row queued for the terminal, answered by the next queue read.
inline void QueueOne(FakeSqlSession& s, const SqlValue& key, qint64 state, const QString& drv) {
    s.answer("SELECT top (1) AcsKey", QueueRow(key, state, drv), 1);
}

// What sets one kind apart in the operations all of them share.
struct TMsSqlKind {
    const char* name;
    TFdDriverType kind;
    QString count;                 // CheckBd's count of qualifying persons
    QString syncInsert;            // SyncDriver's insert-select, :drv
    QStringList dropTriggers;      // BDClear's drops, in order
    QStringList createTriggers;    // BDConfig's trigger statements, in order
    QString keyType;               // SQL type of _KeysState.AcsKey
    int scanTimeoutMs;             // CheckBd and SyncDriver; 0 the connection's
    int configTimeoutMs;           // BDConfig; 0 the connection's
    SqlValue key;                  // a queue key as the database gives it
    QString keyText;               // that key as handed out
};

TMsSqlKind ItvKind();
TMsSqlKind ParsecKind();
TMsSqlKind OctagramKind();
TMsSqlKind HoneywellKind();

}  // namespace zv::testing
