#include "SigurDrv.h"

#include "AcsDriverRegistry.h"
#include "MySqlTriggers.h"

namespace zv {

namespace {

// ---- the schema's own statements ----

// Who qualifies: an available person with a key and a photo.
const char* const kQualifies =
    "STATUS='AVAILABLE'\n"
    "and CODEKEY is not null and HIRES_RASTER is not null";

const QString kCount = QString(
    "select count(*) as n from personal\n"
    "LEFT JOIN photo on photo.ID=personal.ID\n"
    "Where ") + kQualifies;

const QString kSyncInsert = QString(
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "SELECT personal.id, :drv, 1 FROM personal\n"
    "LEFT JOIN photo on photo.ID=personal.ID\n"
    "Where ") + kQualifies;

// A queued person who no longer qualifies (dismissed, NULL status too) gives no
// row and is skipped: a changed key never brings back a dismissed person.
const QString kPerson = QString(
    "SELECT personal.id, name, CODEKEY,HIRES_RASTER FROM personal\n"
    "LEFT JOIN photo on photo.ID=personal.ID\n"
    "Where personal.id=:key and ") + kQualifies;

// The terminal names are kept in UTF-8 whatever the database's own character set.
const char* const kCreateDriverTable =
    "CREATE TABLE _Driver (\n"
    "IP varchar(15) PRIMARY KEY,\n"
    "Name varchar(50) CHARACTER SET utf8 DEFAULT NULL\n"
    ")";

// ---- triggers ----

// The driver's own triggers and two names it never creates: a trigger of such
// a name left in the database goes as well.
const QStringList kDropTriggers = MySqlDropTriggers({"DelCards", "AddCard", "UpdPhoto", "UpdPers", "DelPhoto", "InsPhoto", "InsPers", "DelPers", "DelDrv"});

// Every row and column the refill reads renews its person: the person row
// (status, key record, name, its id) and the photo rows, whichever comes first.
const TMySqlWatchedTable kPersonal = {"personal", "id", {"name", "STATUS", "CODEKEY"}, {},
                                      "InsPers", "UpdPers", "DelPers"};
const TMySqlWatchedTable kPhoto = {"photo", "ID", {"HIRES_RASTER"}, {}, "InsPhoto", "UpdPhoto", "DelPhoto"};

const char* const kDelDrv =
    "CREATE TRIGGER DelDrv\n"
    "AFTER DELETE ON _Driver FOR EACH ROW\n"
    "DELETE FROM _KeysState\n"
    "WHERE Driver=old.IP";

// Bits of the card number kept per Wiegand type (W-26, W-34, W-50); the
// others keep the whole key.
int WiegandBits(std::uint8_t wigType) {
    switch (wigType) {
    case 1:
        return 24;
    case 2:
        return 32;
    case 3:
        return 48;
    default:
        return 64;
    }
}

}  // namespace

TZvSigurDrv::TZvSigurDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::MySql, {}, "_Driver", "_KeysState", false, "int(11)"}) {
    FSql.createDriverTable = kCreateDriverTable;
    FSql.selectDrivers = "SELECT IP,Name from _Driver";
}

QString TZvSigurDrv::CardNumber(const QByteArray& codeKey, std::uint8_t wigType) {
    if (codeKey.isEmpty())
        return {};
    int keyBytes = 0;
    switch (static_cast<unsigned char>(codeKey[0])) {
    case 56:
        keyBytes = 7;
        break;
    case 40:
        keyBytes = 5;
        break;
    case 32:
        keyBytes = 4;
        break;
    case 24:
        keyBytes = 3;
        break;
    default:
        return "0";
    }
    if (codeKey.size() < 1 + keyBytes)
        throw EAcsDataError(QString("ключ короче заявленных %1 бит: %2")
                                .arg(static_cast<unsigned char>(codeKey[0]))
                                .arg(QString::fromLatin1(codeKey.toHex().toUpper())));
    quint64 v = 0;
    for (int i = 1; i <= keyBytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(codeKey[i]);
    const int bits = WiegandBits(wigType);
    if (bits < 64)
        v &= (quint64{1} << bits) - 1;
    return QString::number(v);
}

QString TZvSigurDrv::CountQuery() const {
    return kCount;
}

QStringList TZvSigurDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvSigurDrv::CreateTriggers() const {
    return MySqlRenewTriggers(kPersonal) + MySqlRenewTriggers(kPhoto) + QStringList{kDelDrv};
}

QString TZvSigurDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvSigurDrv::PersonQuery() const {
    return kPerson;
}

bool TZvSigurDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                               QByteArray& PORTRET) {
    SHORT_FIO = row.text("name");
    IDENTIFIER = CardNumber(row.bytes("CODEKEY"), WigType());
    PORTRET = row.bytes("HIRES_RASTER");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(SigurDrv, zv::TFdDriverType::FdSigur, zv::AcsDriverFactory<zv::TZvSigurDrv>())
