// A SQL Server driver on the recording fake session: SQL Server cannot run
// here, so what these drivers send is compared with their exact texts and
// their answers are scripted rows.
#pragma once

#include "AcsDriver.h"
#include "AcsDriverRegistry.h"
#include "FakeSqlSession.h"
#include "MsSqlAcsDriver.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <memory>

namespace zv::testing {

// The service-table statements every one of these kinds sends.
inline const QString kMsFirstQueueRow = "SELECT top (1) AcsKey,State,Driver FROM _KeysState\nwhere Driver=:drv";
inline const QString kMsDeleteQueueRow =
    "DELETE TOP (1) FROM _KeysState\nWHERE Driver=:drv AND AcsKey=:key AND State=:state";
inline const QString kMsQueueLookup = "select * from information_schema.tables\nwhere TABLE_NAME='_KeysState'";
inline const QString kMsDriverLookup = "select * from information_schema.tables\nwhere TABLE_NAME='_Driver'";

inline const QString kMsDelDrvTrigger = SqlLines({
    "CREATE TRIGGER DelDrv ON _Driver",
    "AFTER DELETE AS",
    "begin",
    "DELETE FROM _KeysState",
    "WHERE Driver= (select IP from deleted)",
    "end",
});

inline const QStringList kQueueColumns = {"AcsKey", "State", "Driver"};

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

// What ProcessGetRec handed out; the out-values start as markers so that
// untouched ones show.
struct TGot {
    bool ok = false;
    QString key = "key?";
    int state = -99;
    QString fio = "fio?";
    QString id = "id?";
    QByteArray photo = "photo?";
};

inline TGot GetRec(TZvAcsDriver& d, const QString& drv) {
    TGot g;
    g.ok = d.ProcessGetRec(drv, g.key, g.state, g.fio, g.id, g.photo);
    return g;
}

// One queued row for the terminal, as the queue read returns it.
inline void QueueRow(FakeSqlSession& s, const SqlValue& key, qint64 state, const QString& drv) {
    s.answer("SELECT top (1) AcsKey", Rows(kQueueColumns, {{key, state, drv}}), 1);
}

// The driver registered for the kind, on the session, as the integration object creates it.
inline std::unique_ptr<TZvAcsDriver> MakeDriver(TFdDriverType kind, SqlSession& s) {
    const TAcsDriverFactory make = TAcsDriverRegistry::Instance().Find(kind);
    return make ? make(s, nullptr) : nullptr;
}

}  // namespace zv::testing

namespace zv::testing {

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
