#include "ParsecDrv.h"

#include "AcsDriverRegistry.h"

#include <QUuid>

namespace zv {

namespace {

// ---- the schema's own statements ----

// Deliberately VALID_TO<=GETDATE(): the ACS's own rule for an identifier that counts.
const char* const kQualifies =
    "where PHOTO is not null and code is not null and (VALID_TO<=GETDATE() or VALID_TO is null)";
const char* const kPrimaryCard = "inner join IDENTIFIER on IDENTIFIER.IDENTIFIER_ID=person.PRIMARY_IDENTIFIER";

const QString kCount = SqlLines({"select count(*) as n from person", kPrimaryCard, kQualifies});

const QString kSyncInsert = SqlLines({
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "SELECT person.PERS_ID, :drv, 1 FROM person",
    kPrimaryCard,
    kQualifies,
});

// Asks again whether the person qualifies: the triggers renew whatever the rows hold.
const QString kPerson = SqlLines({
    "select person.PERS_ID,LAST_NAME,FIRST_NAME,MIDDLE_NAME,PHOTO,CODE from person",
    kPrimaryCard,
    "Where person.PERS_ID=:key",
    " and PHOTO is not null and code is not null and (VALID_TO<=GETDATE() or VALID_TO is null)",
});

// InsPers is the insert trigger of an earlier version: UpdPers took it over.
const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER UpdPers"), QStringLiteral("DROP TRIGGER InsPers"),
    QStringLiteral("DROP TRIGGER DelPers"), QStringLiteral("DROP TRIGGER UpdCard"),
    QStringLiteral("DROP TRIGGER DelDrv"),  QStringLiteral("DROP TRIGGER DelCard"),
};

// ---- triggers: every row the refill reads for a person, inserted, changed or deleted, renews the person ----

const QStringList kPersonRead = {"PERS_ID", "LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "PHOTO", "PRIMARY_IDENTIFIER"};

// A card counts for the persons whose primary card it is, before and after;
// its owner before and after is renewed as well, so that a card given to
// another owner renews both.
const QStringList kCardRead = {"IDENTIFIER_ID", "PERS_ID", "CODE", "VALID_TO"};

const QStringList kCardPersons = {
    "select person.PERS_ID as AcsKey from person",
    "where person.PRIMARY_IDENTIFIER in (select IDENTIFIER_ID from inserted union select IDENTIFIER_ID from deleted)",
    "union",
    "select PERS_ID from inserted",
    "union",
    "select PERS_ID from deleted",
};

const QString kUpdPers =
    MsSqlRenewalTrigger("CREATE TRIGGER UpdPers ON person", "INSERT, UPDATE", kPersonRead, MsSqlChangedKeys("PERS_ID"));

const QString kDelPers =
    MsSqlRenewalTrigger("CREATE TRIGGER DelPers ON PERSON", "DELETE", {}, MsSqlChangedKeys("PERS_ID"));

const QString kUpdCard =
    MsSqlRenewalTrigger("CREATE TRIGGER UpdCard ON IDENTIFIER", "INSERT, UPDATE", kCardRead, kCardPersons);

const QString kDelCard = MsSqlRenewalTrigger("CREATE TRIGGER DelCard ON IDENTIFIER", "DELETE", {}, kCardPersons);

}  // namespace

QString ParsecCardNumber(const QString& code) {
    return QString::number(HexStrToInt64(code));
}

QString GuidKeyText(const QString& guid) {
    const QString t = guid.trimmed();
    const QUuid id = QUuid::fromString(t);
    // fromString answers a text that is no GUID with the nil GUID.
    const QString nil = QUuid().toString(QUuid::WithoutBraces);
    if (id.isNull() && t != nil && t != '{' + nil + '}')
        return guid;
    return id.toString(QUuid::WithBraces).toUpper();
}

TZvParsecDrv::TZvParsecDrv(SqlSession& connection) : TZvMsSqlAcsDriver(connection, "uniqueidentifier") {}

QString TZvParsecDrv::CountQuery() const {
    return kCount;
}

QStringList TZvParsecDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvParsecDrv::CreateTriggers() const {
    return {kUpdPers, kDelPers, kUpdCard, DelDrvTrigger(), kDelCard};
}

QString TZvParsecDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvParsecDrv::PersonQuery() const {
    return kPerson;
}

QString TZvParsecDrv::KeyText(const SqlValue& key) const {
    return GuidKeyText(SqlToText(key));
}

bool TZvParsecDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("LAST_NAME"), row.text("FIRST_NAME"), row.text("MIDDLE_NAME"));
    IDENTIFIER = ParsecCardNumber(row.text("CODE"));
    PORTRET = row.bytes("PHOTO");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(ParsecDrv, zv::TFdDriverType::FdParsec, zv::AcsDriverFactory<zv::TZvParsecDrv>())
