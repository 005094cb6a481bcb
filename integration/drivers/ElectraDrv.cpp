#include "ElectraDrv.h"

#include "AcsDriverRegistry.h"

namespace zv {

namespace {

// ---- the schema's own statements ----

const QString kCount = QStringLiteral(
    "Select count (*) as n from USERS Us\n"
    "Inner join D_OWNERS Ow on Ow.USER_REF=Us.Num and Ow.OWNERACTIVE=1\n"
    "where Us.Photo is not null");

// The terminal's address is bound; Firebird needs its type in a select list.
const QString kSyncInsert = QStringLiteral(
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT USERS.Num, CAST(:drv AS varchar(15)), 1 FROM USERS\n"
    "Inner join D_OWNERS on D_OWNERS.USER_REF=USERS.Num and D_OWNERS.OWNERACTIVE=1\n"
    "where USERS.Photo is not null");

// The refill's condition: only an active card goes out (a user who replaced a
// card keeps the old one as an inactive row, and one whose cards are all
// deactivated has none to hand out), and only a user with a photo.
const QString kPerson = QStringLiteral(
    "Select Us.Num,Us.USERNAME,Us.Photo,Ow.CARD_CODE from USERS Us\n"
    "Inner join D_OWNERS Ow on Ow.USER_REF=Us.Num and Ow.OWNERACTIVE=1\n"
    "where Us.Num=:key and Us.Photo is not null");

// SQL dialect 1 has no 64-bit integer column; a double holds the queue's
// generator values exactly up to 2^53.
const QString kSeqType = QStringLiteral("DOUBLE PRECISION");

const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER ADDCARD"),  QStringLiteral("DROP TRIGGER UPDCARD"),
    QStringLiteral("DROP TRIGGER UPDPHOTO"), QStringLiteral("DROP TRIGGER DELPHOTO"),
    QStringLiteral("DROP TRIGGER DELDRV"),  QStringLiteral("DROP TRIGGER ACTCARD"),
};

// ---- triggers ----

// Any update of a user who had a photo removes the user from the terminals, and
// one who has a photo afterwards is created there anew.
const QString kUpdPhoto = QStringLiteral(
    "CREATE OR ALTER TRIGGER UPDPHOTO\n"
    "ACTIVE AFTER UPDATE ON USERS AS\n"
    "BEGIN\n"
    "if ((old.photo is not null) ) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT new.NUM, IP, 0 FROM DRIVER\n"
    "INNER JOIN USERS on USERS.NUM=new.NUM;\n"
    "END\n"
    "if ( (new.PHOTO is not null)) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT new.NUM, IP, 1 FROM DRIVER\n"
    "INNER JOIN USERS on USERS.NUM=new.NUM;\n"
    "END\n"
    "END");

// After the delete the user's row is gone: the removal is queued from the
// deleted row itself, not joined back to USERS.
const QString kDelPhoto = QStringLiteral(
    "CREATE OR ALTER TRIGGER DELPHOTO\n"
    "ACTIVE AFTER DELETE ON USERS AS\n"
    "BEGIN\n"
    "if ((old.photo is not null) ) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT old.NUM, IP, 0 FROM DRIVER;\n"
    "END\n"
    "END");

const QString kAddCard = QStringLiteral(
    "CREATE OR ALTER TRIGGER ADDCARD\n"
    "ACTIVE AFTER INSERT ON D_OWNERS AS\n"
    "BEGIN\n"
    "if ((new.CARD_CODE is not null) and (new.CARD_CODE<>'')) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT new.USER_REF, IP, 1 FROM DRIVER;\n"
    "END\n"
    "END");

// A code set from NULL or cleared to NULL counts like one changed between values.
const QString kUpdCard = QStringLiteral(
    "CREATE OR ALTER TRIGGER UPDCARD\n"
    "ACTIVE AFTER UPDATE ON D_OWNERS AS\n"
    "BEGIN\n"
    "if ((old.CARD_CODE<>'') and (old.CARD_CODE is distinct from new.CARD_CODE)) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT new.USER_REF, IP, 0 FROM DRIVER;\n"
    "END\n"
    "if ((new.CARD_CODE<>'') and (old.CARD_CODE is distinct from new.CARD_CODE)) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT new.USER_REF, IP, 1 FROM DRIVER;\n"
    "END\n"
    "END");

// A card row qualifies its owner while it is active (the refill's condition on
// D_OWNERS, under which a NULL is not active). One that stops doing so for its
// owner (deactivated, deleted, given to another user) removes the owner from
// the terminals, or renews the owner there when another active card is left
// (the terminal may hold this one's code); one that starts doing so for an
// owner (activated, inserted active, given to the owner) creates or renews the
// owner there, unless ADDCARD did for an inserted card with a code already. In
// an insert the old row reads as all NULL, in a delete the new one.
const QString kActCard = QStringLiteral(
    "CREATE OR ALTER TRIGGER ACTCARD\n"
    "ACTIVE AFTER INSERT OR UPDATE OR DELETE ON D_OWNERS AS\n"
    "DECLARE VARIABLE WASACTIVE integer;\n"
    "DECLARE VARIABLE ISACTIVE integer;\n"
    "BEGIN\n"
    "WASACTIVE=(case when old.USER_REF is not null and old.OWNERACTIVE=1 then 1 else 0 end);\n"
    "ISACTIVE=(case when new.USER_REF is not null and new.OWNERACTIVE=1 then 1 else 0 end);\n"
    "if (WASACTIVE=1 and (ISACTIVE=0 or new.USER_REF<>old.USER_REF)) THEN\n"
    "BEGIN\n"
    "if (exists (SELECT 1 FROM D_OWNERS WHERE USER_REF=old.USER_REF and OWNERACTIVE=1)) THEN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT old.USER_REF, IP, 1 FROM DRIVER;\n"
    "ELSE\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT old.USER_REF, IP, 0 FROM DRIVER;\n"
    "END\n"
    "if (ISACTIVE=1 and (WASACTIVE=0 or new.USER_REF<>old.USER_REF) and "
    "not (inserting and coalesce(new.CARD_CODE, '')<>'')) THEN\n"
    "BEGIN\n"
    "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
    "SELECT new.USER_REF, IP, 1 FROM DRIVER;\n"
    "END\n"
    "END");

const QString kDelDrv = QStringLiteral(
    "CREATE OR ALTER TRIGGER DELDRV\n"
    "ACTIVE AFTER DELETE ON DRIVER AS\n"
    "BEGIN\n"
    "DELETE FROM KEYSSTATE\n"
    "WHERE Driver=old.IP;\n"
    "END");

}  // namespace

TZvElectraDrv::TZvElectraDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::Firebird, {}, "DRIVER", "KEYSSTATE", false, "integer", kSeqType}) {}

QString TZvElectraDrv::CountQuery() const {
    return kCount;
}

QStringList TZvElectraDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvElectraDrv::CreateTriggers() const {
    return {kUpdPhoto, kDelPhoto, kAddCard, kUpdCard, kDelDrv, kActCard};
}

QString TZvElectraDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvElectraDrv::PersonQuery() const {
    return kPerson;
}

bool TZvElectraDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                 QByteArray& PORTRET) {
    SHORT_FIO = row.text("USERNAME");
    // A missing or invalid card code reads as 0, which is still a card number.
    const qint64 card = HexStrToInt64(row.text("CARD_CODE"));
    IDENTIFIER = WigType() == 4 ? Int64ToHex16(card) : QString::number(card);
    PORTRET = row.bytes("Photo");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(ElectraDrv, zv::TFdDriverType::FdElectra, zv::AcsDriverFactory<zv::TZvElectraDrv>())
