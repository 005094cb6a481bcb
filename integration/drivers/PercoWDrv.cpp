#include "PercoWDrv.h"

#include "AcsDriverRegistry.h"
#include "MySqlTriggers.h"

namespace zv {

namespace {

// ---- the schema's own statements ----

const char* const kCount =
    "select count(*) as n from user\n"
    "Inner JOIN user_card on user_card.user_id=user.id\n"
    "Inner JOIN user_image on user_image.user_id=user.id and field_id=1\n"
    "Where is_active=1 and is_block=0 and is_removed=0 and end_date>=CURRENT_DATE()";

// Who qualifies besides a card, a face photo and the user type: a flag that is
// NULL is neither 1 nor 0, so a user whose is_active is NULL does not qualify.
const char* const kQualifies = "is_active=1 and is_block=0 and is_removed=0 and end_date>=CURRENT_DATE()";

const QString kSyncInsert = QString(
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "SELECT user.id, :drv, 1 FROM user\n"
    "Inner JOIN user_card on user_card.user_id=user.id\n"
    "Inner JOIN user_image on user_image.user_id=user.id and field_id=1\n"
    "Where ") + kQualifies;

const char* const kWithGuests = "and (user_type_id=1 or user_type_id=2)";
const char* const kEmployeesOnly = "and user_type_id=1";

// A queued user who does not qualify as the refill reads it gives no row and is
// skipped: a new image never brings back a deactivated, blocked, removed or
// expired user. The type line follows.
const QString kPerson = QString(
    "select user.id,last_name,first_name,middle_name,identifier,image,is_active,is_block,is_removed,user_type_id "
    "from user\n"
    "Inner JOIN user_card on user_card.user_id=user.id\n"
    "Inner JOIN user_image on user_image.user_id=user.id and field_id=1\n"
    "Where user.id=:key and ") + kQualifies;

// ---- triggers ----

// The driver's own triggers, the names an earlier version used among them.
const QStringList kDropTriggers = MySqlDropTriggers({"UpdPers", "DelPhoto", "InsPhoto", "InsCard", "DelCard", "InsPers", "DelPers", "UpdCard", "UpdPhoto", "DelDrv"});

// Every row and column the refill reads renews its user: the user row (flags,
// type, validity, names, its id), the cards and the face photos (field 1);
// images of other fields are not read.
const TMySqlWatchedTable kUser = {"user",
                                  "id",
                                  {"last_name", "first_name", "middle_name", "is_active", "is_block", "is_removed",
                                   "user_type_id", "end_date"},
                                  {},
                                  "InsPers",
                                  "UpdPers",
                                  "DelPers"};
const TMySqlWatchedTable kUserCard = {"user_card", "user_id", {"identifier"}, {}, "InsCard", "UpdCard", "DelCard"};
const TMySqlWatchedTable kUserImage = {"user_image", "user_id", {"field_id", "image"}, "%1.field_id=1",
                                       "InsPhoto",   "UpdPhoto", "DelPhoto"};

const char* const kDelDrv =
    "CREATE TRIGGER DelDrv\n"
    "AFTER DELETE ON _Driver FOR EACH ROW\n"
    "DELETE FROM _KeysState\n"
    "WHERE Driver=old.IP";

}  // namespace

TZvPercoWDrv::TZvPercoWDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::MySql, {}, "_Driver", "_KeysState", false, "int(11)"}) {
    FSql.selectDrivers = "SELECT IP,Name from _Driver";
}

QByteArray TZvPercoWDrv::DecodeImage(const QString& image) {
    const qsizetype at = image.indexOf(QLatin1String("base64"));
    QString text = image.mid(at < 0 ? 6 : at + 7);
    text.removeIf([](QChar c) { return c.isSpace(); });
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw EAcsDataError("фото не в кодировке Base64");
    return *decoded;
}

QString TZvPercoWDrv::TypeLine() const {
    return GuestGr() ? kWithGuests : kEmployeesOnly;
}

QString TZvPercoWDrv::CountQuery() const {
    return QString(kCount) + '\n' + TypeLine();
}

QStringList TZvPercoWDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvPercoWDrv::CreateTriggers() const {
    return MySqlRenewTriggers(kUser) + MySqlRenewTriggers(kUserCard) + MySqlRenewTriggers(kUserImage) +
           QStringList{kDelDrv};
}

QString TZvPercoWDrv::SyncInsert() const {
    return kSyncInsert + '\n' + TypeLine();
}

QString TZvPercoWDrv::PersonQuery() const {
    return kPerson + '\n' + TypeLine();
}

bool TZvPercoWDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("last_name"), row.text("first_name"), row.text("middle_name"));
    IDENTIFIER = row.text("identifier");
    PORTRET = DecodeImage(row.text("image"));
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(PercoWDrv, zv::TFdDriverType::FdPercoW, zv::AcsDriverFactory<zv::TZvPercoWDrv>())
