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

// Asks again whether the person qualifies: the triggers do not look at VALID_TO.
const QString kPerson = SqlLines({
    "select person.PERS_ID,LAST_NAME,FIRST_NAME,MIDDLE_NAME,PHOTO,CODE from person",
    kPrimaryCard,
    "Where person.PERS_ID=:key",
    " and PHOTO is not null and code is not null and (VALID_TO<=GETDATE() or VALID_TO is null)",
});

const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER UpdPers"), QStringLiteral("DROP TRIGGER InsPers"),
    QStringLiteral("DROP TRIGGER DelPers"), QStringLiteral("DROP TRIGGER UpdCard"),
    QStringLiteral("DROP TRIGGER DelDrv"),  QStringLiteral("DROP TRIGGER DelCard"),
};

// ---- triggers ----

// A replaced photo or primary card removes and adds the person; a first photo
// or card adds it, losing either removes it.
const QString kUpdPers = SqlLines({
    "CREATE TRIGGER UpdPers ON person",
    "AFTER UPDATE AS",
    "begin",
    "if Update (PHOTO) or Update (PRIMARY_IDENTIFIER)",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.PERS_ID, dr.IP, 0 FROM inserted as [new]",
    "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
    "cross join _Driver dr",
    "where (old.PHOTO is not null) and (old.PRIMARY_IDENTIFIER is not null) and",
    "(",
    "(new.PHOTO is null or old.PHOTO<>new.PHOTO) or",
    "(new.PRIMARY_IDENTIFIER is null or old.PRIMARY_IDENTIFIER<>new.PRIMARY_IDENTIFIER)",
    ")",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.PERS_ID, dr.IP, 1 FROM inserted as [new]",
    "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
    "cross join _Driver dr",
    "where (new.PHOTO is not null) and (new.PRIMARY_IDENTIFIER is not null)",
    "and",
    "(",
    "(old.PHOTO is null or old.PHOTO<>new.PHOTO) or",
    "(old.PRIMARY_IDENTIFIER is null or old.PRIMARY_IDENTIFIER<>new.PRIMARY_IDENTIFIER)",
    ")",
    "end",
    "end",
});

const QString kInsPers = SqlLines({
    "CREATE TRIGGER InsPers ON person",
    "AFTER Insert AS",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.PERS_ID, dr.IP, 1 FROM inserted as [new]",
    "cross join _Driver dr",
    "where (new.PHOTO is not null) and (new.PRIMARY_IDENTIFIER is not null)",
    "end",
});

const QString kDelPers = SqlLines({
    "CREATE TRIGGER DelPers ON PERSON",
    "AFTER Delete AS",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select old.PERS_ID, dr.IP, 0 FROM deleted as [old]",
    "cross join _Driver dr",
    "where (old.PHOTO is not null)",
    "end",
});

// A changed code of a primary card removes and adds the person; a code set to
// NULL removes it. A primary card that stops counting (its code gone, VALID_TO
// moved ahead) removes the person, one that starts counting adds it.
const QString kUpdCard = SqlLines({
    "CREATE TRIGGER UpdCard ON IDENTIFIER",
    "AFTER UPDATE AS",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.PERS_ID, dr.IP, 0 FROM inserted as [new]",
    "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
    "inner join person on person.PRIMARY_IDENTIFIER=new.IDENTIFIER_ID",
    "cross join _Driver dr",
    "where (PHOTO is not null and (new.CODE is null or old.CODE<>new.CODE)) or",
    "(PHOTO is not null and",
    "(case when old.CODE is not null and (old.VALID_TO<=GETDATE() or old.VALID_TO is null) then 1 else 0 end)>",
    "(case when new.CODE is not null and (new.VALID_TO<=GETDATE() or new.VALID_TO is null) then 1 else 0 end))",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.PERS_ID, dr.IP, 1 FROM inserted as [new]",
    "inner join deleted as [old] on new.PERS_ID = old.PERS_ID",
    "inner join person on person.PRIMARY_IDENTIFIER=new.IDENTIFIER_ID",
    "cross join _Driver dr",
    "where (PHOTO is not null and (new.CODE is not null and new.CODE<>old.CODE)) or",
    "(PHOTO is not null and",
    "(case when new.CODE is not null and (new.VALID_TO<=GETDATE() or new.VALID_TO is null) then 1 else 0 end)>",
    "(case when old.CODE is not null and (old.VALID_TO<=GETDATE() or old.VALID_TO is null) then 1 else 0 end))",
    "end",
});

// A deleted primary card removes its person.
const QString kDelCard = SqlLines({
    "CREATE TRIGGER DelCard ON IDENTIFIER",
    "AFTER DELETE AS",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select person.PERS_ID, dr.IP, 0 FROM deleted as [old]",
    "inner join person on person.PRIMARY_IDENTIFIER=old.IDENTIFIER_ID",
    "cross join _Driver dr",
    "where (PHOTO is not null)",
    "end",
});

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
    return {kUpdPers, kInsPers, kDelPers, kUpdCard, DelDrvTrigger(), kDelCard};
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
