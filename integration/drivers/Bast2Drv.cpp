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
    "DROP TRIGGER UpdPass ON staff.\"pass\";",
    "DROP TRIGGER DelDrv ON staff.\"_Driver\";",
};

// Every row and column the refill reads renews the passes it belongs to (a
// removal, then a creation; the hand-out decides by the refill's condition):
// a card renews the passes that hold it, a person all of its passes, a pass
// itself. An update that changes nothing read renews nothing.
//
// A card or a person finds its passes by a query, which cannot see a pass
// that a concurrent transaction is issuing or moving. So the triggers run at
// commit, one transaction at a time (the advisory lock below, held until the
// commit): a pass committed first is seen by the card's or person's query, and
// one committed after is renewed by its own trigger once the change it depends
// on is visible to the hand-out.
const char* const kAddCardFunction =
    "CREATE OR REPLACE FUNCTION staff.AddCard() RETURNS TRIGGER AS $$\n"
    "DECLARE\n"
    "st integer;\n"
    "BEGIN\n"
    "IF TG_OP = 'UPDATE' THEN\n"
    "IF (old.cardid, old.fullcardcode, old.cardstatus, old.blocked) IS NOT DISTINCT FROM\n"
    "(new.cardid, new.fullcardcode, new.cardstatus, new.blocked) THEN\n"
    "RETURN NULL;\n"
    "END IF;\n"
    "END IF;\n"
    "PERFORM pg_advisory_xact_lock(6518487075320587569);\n"
    "FOR st IN 0..1 LOOP\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT staff.pass.passid, staff.\"_Driver\".\"IP\", st FROM staff.\"_Driver\"\n"
    "INNER JOIN staff.pass on staff.pass.cardid IN (old.cardid, new.cardid);\n"
    "END LOOP;\n"
    "RETURN NULL;\n"
    "END;\n"
    "$$ LANGUAGE plpgsql;";

const char* const kAddCard =
    "CREATE CONSTRAINT TRIGGER AddCard\n"
    "AFTER INSERT OR UPDATE OR DELETE ON staff.\"card\"\n"
    "DEFERRABLE INITIALLY DEFERRED\n"
    "FOR EACH ROW EXECUTE FUNCTION staff.AddCard()";

const char* const kUpdPhotoFunction =
    "CREATE OR REPLACE FUNCTION staff.UpdPhoto() RETURNS TRIGGER AS $$\n"
    "DECLARE\n"
    "st integer;\n"
    "BEGIN\n"
    "IF TG_OP = 'UPDATE' THEN\n"
    "IF (old.personid, old.name, old.firstname, old.secondname, old.photo, old.is_deleted) IS NOT DISTINCT FROM\n"
    "(new.personid, new.name, new.firstname, new.secondname, new.photo, new.is_deleted) THEN\n"
    "RETURN NULL;\n"
    "END IF;\n"
    "END IF;\n"
    "PERFORM pg_advisory_xact_lock(6518487075320587569);\n"
    "FOR st IN 0..1 LOOP\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT staff.pass.passid, staff.\"_Driver\".\"IP\", st FROM staff.\"_Driver\"\n"
    "INNER JOIN staff.pass on staff.pass.personid IN (old.personid, new.personid);\n"
    "END LOOP;\n"
    "RETURN NULL;\n"
    "END;\n"
    "$$ LANGUAGE plpgsql;";

const char* const kUpdPhoto =
    "CREATE CONSTRAINT TRIGGER UpdPhoto\n"
    "AFTER INSERT OR UPDATE OR DELETE ON staff.\"person\"\n"
    "DEFERRABLE INITIALLY DEFERRED\n"
    "FOR EACH ROW EXECUTE FUNCTION staff.UpdPhoto()";

const char* const kUpdPassFunction =
    "CREATE OR REPLACE FUNCTION staff.UpdPass() RETURNS TRIGGER AS $$\n"
    "DECLARE\n"
    "st integer;\n"
    "BEGIN\n"
    "IF TG_OP = 'UPDATE' THEN\n"
    "IF (old.passid, old.personid, old.cardid, old.returndate) IS NOT DISTINCT FROM\n"
    "(new.passid, new.personid, new.cardid, new.returndate) THEN\n"
    "RETURN NULL;\n"
    "END IF;\n"
    "END IF;\n"
    "PERFORM pg_advisory_xact_lock(6518487075320587569);\n"
    "FOR st IN 0..1 LOOP\n"
    "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT k.passid, staff.\"_Driver\".\"IP\", st FROM staff.\"_Driver\"\n"
    "CROSS JOIN (SELECT old.passid UNION SELECT new.passid) k (passid)\n"
    "WHERE k.passid IS NOT NULL;\n"
    "END LOOP;\n"
    "RETURN NULL;\n"
    "END;\n"
    "$$ LANGUAGE plpgsql;";

const char* const kUpdPass =
    "CREATE CONSTRAINT TRIGGER UpdPass\n"
    "AFTER INSERT OR UPDATE OR DELETE ON staff.\"pass\"\n"
    "DEFERRABLE INITIALLY DEFERRED\n"
    "FOR EACH ROW EXECUTE FUNCTION staff.UpdPass()";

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
    return {kAddCardFunction, kAddCard, kUpdPhotoFunction, kUpdPhoto, kUpdPassFunction, kUpdPass, kDelDrvFunction,
            kDelDrv};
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
