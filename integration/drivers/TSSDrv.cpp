#include "TSSDrv.h"

#include "AcsDriverRegistry.h"

namespace zv {

namespace {

// The key code of a person who has no key.
const QString kNoKey = QStringLiteral("QQQQQQQQQQQQ");

// ---- the schema's own statements ----

const QString kCount = QStringLiteral(
    "SELECT count (*) as n from PERSONNEL P\n"
    "where Foto is not null and P.FLAGDEL<>'D' and P.KLUCH<>'' and P.KLUCH<>'QQQQQQQQQQQQ'");

// The terminal's address is bound; Firebird needs its type in a select list.
const QString kSyncInsert = QStringLiteral(
    "INSERT INTO ZV_KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT P.KLUCH, CAST(:drv AS varchar(15)), 1 FROM PERSONNEL P\n"
    "where P.FOTO is not null and P.FLAGDEL<>'D' and P.KLUCH<>'' and P.KLUCH<>'QQQQQQQQQQQQ'");

// A key whose person is marked deleted since the refill (or whose mark is NULL,
// which the refill does not take either) gives no row and is skipped. The
// refill's other conditions, a photo and a key, DecodePerson's size and key
// rules apply.
const QString kPerson = QStringLiteral(
    "select P.FLAGDEL,P.PERS_ID,P.KLUCH,P.LASTNAME,P.FIRSTNAME,P.MIDLENAME,P.FOTO from PERSONNEL P\n"
    "where P.KLUCH=:key and P.FLAGDEL<>'D'");

// The service tables as this kind writes them.
const QString kCreateQueue = QStringLiteral(
    "RECREATE TABLE ZV_KEYSSTATE (\n"
    "AcsKey varchar(12),\n"
    "Driver varchar(15),\n"
    "State smallint\n"
    ");");

const QString kCreateDriver = QStringLiteral(
    "RECREATE TABLE ZV_DRIVER (\n"
    "IP varchar(15) PRIMARY KEY,\n"
    "Name varchar(50)\n"
    ");");

// Trigger names of the PERCo kind, unquoted (so in upper case). This kind
// creates none; dropping one that does not exist is no failure.
const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER AddCard;"),  QStringLiteral("DROP TRIGGER DelCards;"),
    QStringLiteral("DROP TRIGGER UpdEmp;"),   QStringLiteral("DROP TRIGGER UpdPhoto;"),
    QStringLiteral("DROP TRIGGER DelDrv;"),
};

}  // namespace

// ---- binary text ----

QString IntToBinStr(std::uint16_t Bits, qint64 Value) {
    quint64 v = static_cast<quint64>(Value);
    switch (Bits) {
    case 8:
        v &= 0xFFu;
        break;
    case 16:
        v &= 0xFFFFu;
        break;
    case 32:
        v &= 0xFFFFFFFFu;
        break;
    default:
        break;
    }
    return QString::number(v, 2);
}

qint64 BinStrToInt64(const QString& s) {
    QString digits = s.toUpper();
    if (digits.endsWith('B'))
        digits.chop(1);
    quint64 v = 0;  // wraps past 64 digits, as a 64-bit register would
    for (const QChar c : digits) {
        if (c != '0' && c != '1')
            return 0;
        v = v * 2 + (c == '1' ? 1 : 0);
    }
    return static_cast<qint64>(v);
}

QString TssCardNumber(const QString& kluch) {
    QString b = IntToBinStr(64, HexStrToInt64(kluch));
    b.chop(1);  // the lowest bit of the code is the frame's trailing parity
    if (b.size() > 24)
        b = b.right(24);
    return QString::number(BinStrToInt64(b));
}

// ---- the driver ----

TZvTSSDrv::TZvTSSDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::Firebird, {}, "ZV_DRIVER", "ZV_KEYSSTATE", false, "varchar(12)"}) {
    FSql.createQueueTable = kCreateQueue;
    FSql.createDriverTable = kCreateDriver;
}

QString TZvTSSDrv::CountQuery() const {
    return kCount;
}

QStringList TZvTSSDrv::DropTriggers() const {
    return kDropTriggers;
}

QString TZvTSSDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvTSSDrv::PersonQuery() const {
    return kPerson;
}

bool TZvTSSDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                             QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("LASTNAME"), row.text("FIRSTNAME"), row.text("MIDLENAME"));
    PORTRET = row.bytes("FOTO");
    const QString kluch = row.text("KLUCH");
    IDENTIFIER = kluch.isEmpty() || kluch == kNoKey ? QString() : TssCardNumber(kluch);
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(TSSDrv, zv::TFdDriverType::FdTSS, zv::AcsDriverFactory<zv::TZvTSSDrv>())
