#include "Bast2Drv.h"

#include "AcsDriverRegistry.h"

namespace zv {

namespace {

// ---- the schema's own statements ----

// A qualifying pass: its person has a photo and is not deleted, a card is
// attached and not returned, the card is active and not blocked.
const char* const kCount =
    "Select count (*) as n from staff.person\n"
    "INNER JOIN staff.pass on staff.pass.personid=staff.person.personid\n"
    "INNER JOIN staff.card on staff.card.cardid=staff.pass.cardid\n"
    "where (photo is not null) and (staff.person.is_deleted=0) and (staff.pass.cardid<>0) and "
    "(staff.pass.returndate is null)  and (staff.card.cardstatus=1) and (staff.card.blocked is null)";

// A qualifying pass as the refill and the hand-out read it; a NULL is_deleted
// or cardstatus is no 0 or 1, and qualifies no pass.
const char* const kQualifies =
    "(photo is not null) and (staff.person.is_deleted=0) and (staff.pass.cardid<>0) and "
    "(staff.pass.returndate is null) and (staff.card.cardstatus=1) and (staff.card.blocked is null)";

// The terminal's address is bound; PostgreSQL needs its type in a select list.
const QString kSyncInsert = QString(
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT staff.\"pass\".\"passid\", CAST(:drv AS varchar(15)), 1 FROM staff.\"person\"\n"
    "INNER JOIN staff.pass on staff.pass.personid=staff.person.personid\n"
    "INNER JOIN staff.card on staff.card.cardid=staff.pass.cardid\n"
    "where ") + kQualifies;

// A queued pass that no longer qualifies (its card blocked or inactive, returned,
// its person deleted) gives no row and is skipped: a new photo never brings it back.
const QString kPerson = QString(
    "Select name,firstname,secondname,photo,fullcardcode FROM staff.person\n"
    "INNER JOIN staff.pass on staff.pass.personid=staff.person.personid\n"
    "INNER JOIN staff.card on staff.card.cardid=staff.pass.cardid\n"
    "where staff.pass.passid=:key and ") + kQualifies;

// ---- trigger functions and triggers ----

// The trigger functions stay; the next installation replaces them.
const QStringList kDropTriggers = {
    "DROP TRIGGER AddCard ON staff.\"card\";",
    "DROP TRIGGER UpdPhoto ON staff.\"person\";",
    "DROP TRIGGER DelDrv ON staff.\"_Driver\";",
};

// A card that stops being usable (status 1 and not blocked) removes the current
// pass of that card from the terminals; one that becomes usable brings it back.
// A status or block flag from or to NULL counts like any other change, and a
// new card has an old row of NULLs.
const char* const kAddCardFunction =
    "CREATE OR REPLACE FUNCTION staff.AddCard() RETURNS TRIGGER AS $$\n"
    "DECLARE\n"
    "EmpId integer;\n"
    "BEGIN\n"
    "Select staff.pass.passid from staff.person\n"
    "INNER JOIN staff.pass on staff.pass.personid=staff.person.personid\n"
    "INNER JOIN staff.card on staff.card.cardid=staff.pass.cardid AND staff.card.cardid=NEW.cardid\n"
    "where (photo is not null) and (staff.pass.cardid<>0) and (staff.pass.returndate is null)\n"
    "limit 1\n"
    "INTO EmpId;\n"
    "IF (old.cardstatus=1 and old.blocked is null) and (new.cardstatus is distinct from 1 or new.blocked is not "
    "null) and (EmpId is not null) THEN\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT EmpId, staff.\"_Driver\".\"IP\", 0 FROM staff.\"_Driver\";\n"
    "END IF;\n"
    "IF (new.cardstatus=1 and new.blocked is null) and (old.cardstatus is distinct from 1 or old.blocked is not "
    "null) and (EmpId is not null) THEN\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT EmpId, staff.\"_Driver\".\"IP\", 1 FROM staff.\"_Driver\";\n"
    "END IF;\n"
    "RETURN NULL;\n"
    "END;\n"
    "$$ LANGUAGE plpgsql;";

const char* const kAddCard =
    "CREATE TRIGGER AddCard\n"
    "AFTER INSERT OR UPDATE ON staff.\"card\"\n"
    "FOR EACH ROW EXECUTE FUNCTION staff.AddCard()";

// A changed photo removes (when there was one) and creates (when there is one)
// every active pass of the person.
const char* const kUpdPhotoFunction =
    "CREATE OR REPLACE FUNCTION staff.UpdPhoto() RETURNS TRIGGER AS $$\n"
    "BEGIN\n"
    "IF (old.PHOTO is not null) THEN\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT staff.pass.passid, staff.\"_Driver\".\"IP\", 0 FROM staff.\"_Driver\"\n"
    "INNER JOIN staff.pass on staff.pass.personid=NEW.personid\n"
    "INNER JOIN staff.card on staff.card.cardid=staff.pass.cardid\n"
    "WHERE (staff.card.cardstatus=1) and (staff.pass.cardid<>0) and (staff.pass.returndate is null);\n"
    "END IF;\n"
    "IF (new.PHOTO is not null)  THEN\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT staff.pass.passid, staff.\"_Driver\".\"IP\", 1 FROM staff.\"_Driver\"\n"
    "INNER JOIN staff.pass on staff.pass.personid=NEW.personid\n"
    "INNER JOIN staff.card on staff.card.cardid=staff.pass.cardid\n"
    "WHERE (staff.card.cardstatus=1) and (staff.pass.cardid<>0) and (staff.pass.returndate is null);\n"
    "END IF;\n"
    "RETURN NULL;\n"
    "END;\n"
    "$$ LANGUAGE plpgsql;";

const char* const kUpdPhoto =
    "CREATE TRIGGER UpdPhoto\n"
    "AFTER UPDATE OF PHOTO ON staff.\"person\"\n"
    "FOR EACH ROW EXECUTE FUNCTION staff.UpdPhoto()";

const char* const kDelDrvFunction =
    "CREATE OR REPLACE FUNCTION staff.DelDrv() RETURNS TRIGGER AS $$\n"
    "BEGIN\n"
    "DELETE FROM staff.\"_KeysState\"\n"
    "WHERE \"Driver\"=OLD.\"IP\";\n"
    "RETURN NULL;\n"
    "END;\n"
    "$$ LANGUAGE plpgsql;";

const char* const kDelDrv =
    "CREATE TRIGGER DelDrv\n"
    "AFTER DELETE ON staff.\"_Driver\"\n"
    "FOR EACH ROW EXECUTE FUNCTION staff.DelDrv();";

}  // namespace

TZvBast2Drv::TZvBast2Drv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::PostgreSql, "staff", "_Driver", "_KeysState", true, "integer"}) {
    FSql.selectDrivers = "SELECT \"IP\", \"Name\" FROM staff.\"_Driver\"";
}

QString TZvBast2Drv::CardNumber(const QString& fullCardCode, std::uint8_t wigType) {
    const quint64 v = static_cast<quint64>(HexStrToInt64(fullCardCode));
    switch (wigType) {
    case 0:
    case 1:
        return QString::number(v & 0xFFFFFFull);
    case 2:
        return QString::number(v & 0xFFFFFFFFull);
    case 3:
        return QString::number(v & 0xFFFFFFFFFFFFull);
    default:
        return QString::number(v);
    }
}

QString TZvBast2Drv::CountQuery() const {
    return kCount;
}

QStringList TZvBast2Drv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvBast2Drv::CreateTriggers() const {
    return {kAddCardFunction, kAddCard, kUpdPhotoFunction, kUpdPhoto, kDelDrvFunction, kDelDrv};
}

QString TZvBast2Drv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvBast2Drv::PersonQuery() const {
    return kPerson;
}

bool TZvBast2Drv::ReadPerson(const SqlValue& key, QString& SHORT_FIO, QString& IDENTIFIER, QByteArray& PORTRET) {
    return SqlToText(key) != "0" && TZvAcsDriver::ReadPerson(key, SHORT_FIO, IDENTIFIER, PORTRET);
}

bool TZvBast2Drv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                               QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("name"), row.text("firstname"), row.text("secondname"));
    IDENTIFIER = CardNumber(row.text("fullcardcode"), WigType());
    PORTRET = row.bytes("photo");
    return IDENTIFIER != "0";
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(Bast2Drv, zv::TFdDriverType::Fdbast2, zv::AcsDriverFactory<zv::TZvBast2Drv>())
