#include "HoneywellDrv.h"

#include "AcsDriverRegistry.h"

#include <QRegularExpression>

#include <cmath>

namespace zv {

namespace {

// ---- the schema's own statements ----

// An active, unexpired badge with a photo; the constant is the blob type of photos.
const char* const kBadgeJoin[] = {
    "inner join BADGE_C on BADGE_C.ID=BADGE.ID",
    "inner join BLOBS on BLOBS.ID=BADGE.ID",
};
const char* const kQualifies[] = {
    "where STAT_COD='A' and BADGE.EXPIRE_DATE> GETDATE()",
    "and BLOBS.BLOB_TYPE=(0x00620A011EFD89F94DDA863BA64F57441DE9)",
};
// The same condition after the hand-out's key.
const char* const kQualifiesAfterKey = "and STAT_COD='A' and BADGE.EXPIRE_DATE> GETDATE()";

const QString kCount = SqlLines({"select count(*) as n from BADGE", kBadgeJoin[0], kBadgeJoin[1], kQualifies[0],
                                 kQualifies[1]});

const QString kSyncInsert = SqlLines({
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "SELECT CARDNO, :drv, 1 FROM BADGE",
    kBadgeJoin[0],
    kBadgeJoin[1],
    kQualifies[0],
    kQualifies[1],
});

// A badge that no longer qualifies (inactive, expired) gives no row and is
// skipped, as the refill leaves it out; the photo is the blob of the photo type.
const QString kPerson = SqlLines({
    "select LNAME,FNAME,MI,CARDNO,blob from BADGE",
    kBadgeJoin[0],
    kBadgeJoin[1],
    "where CARDNO=:key",
    kQualifiesAfterKey,
    kQualifies[1],
});

// The kind's database may hold triggers of these names from an earlier
// installation; a missing one is no failure.
const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER UpdPers"),
    QStringLiteral("DROP TRIGGER UpdPhoto"),
    QStringLiteral("DROP TRIGGER DelPhoto"),
    QStringLiteral("DROP TRIGGER DelDrv"),
};

}  // namespace

bool IsIntegralNumber(const QString& text) {
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral(R"( *[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)")));
    if (!number.match(text).hasMatch())
        return false;
    bool ok = false;
    // Plain digits are read exactly; a double would round near the range's ends.
    text.trimmed().toLongLong(&ok);
    if (ok)
        return true;
    const double v = text.trimmed().toDouble(&ok);
    // The 64-bit range is [-2^63, 2^63).
    return ok && v >= -9223372036854775808.0 && v < 9223372036854775808.0 && std::trunc(v) == v;
}

TZvHoneywellDrv::TZvHoneywellDrv(SqlSession& connection) : TZvMsSqlAcsDriver(connection, "nvarchar(255)") {}

QString TZvHoneywellDrv::CountQuery() const {
    return kCount;
}

QStringList TZvHoneywellDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvHoneywellDrv::CreateTriggers() const {
    return {DelDrvTrigger()};
}

QString TZvHoneywellDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvHoneywellDrv::PersonQuery() const {
    return kPerson;
}

bool TZvHoneywellDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                   QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("LNAME"), row.text("FNAME"), row.text("MI"));
    const QString cardNo = row.text("CARDNO");
    IDENTIFIER = IsIntegralNumber(cardNo) ? cardNo : QString();
    PORTRET = row.bytes("blob");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(HoneywellDrv, zv::TFdDriverType::FdHoneywell, zv::AcsDriverFactory<zv::TZvHoneywellDrv>())
