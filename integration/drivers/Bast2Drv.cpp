#include "Bast2Drv.h"

#include "AcsDriverRegistry.h"
#include "PgTriggers.h"

namespace zv {

namespace {

const TAcsServiceNames kNames{SqlFamily::PostgreSql, "staff", "_Driver", "_KeysState", true, "integer"};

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

const char* const kOwnNamesOnly = "SET search_path = pg_catalog, pg_temp";

// ---- triggers ----

// Every row and column the refill reads renews the passes it belongs to (a
// removal, then a creation; the hand-out decides by the refill's condition):
// a card renews the passes that hold it, a person all of its passes, a pass
// itself.
const std::vector<TPgChangeTrigger> kTriggers = {
    {"AddCard", "staff.\"card\"", {"cardid", "fullcardcode", "cardstatus", "blocked"}, "passid",
     TPgKeyLookup{"staff.pass", "cardid", "cardid"}},
    {"UpdPhoto", "staff.\"person\"", {"personid", "name", "firstname", "secondname", "photo", "is_deleted"}, "passid",
     TPgKeyLookup{"staff.pass", "personid", "personid"}},
    {"UpdPass", "staff.\"pass\"", {"passid", "personid", "cardid", "returndate"}, "passid", std::nullopt},
};

}  // namespace

TZvBast2Drv::TZvBast2Drv(SqlSession& connection) : TZvAcsDriver(connection, kNames) {
    FSql.selectDrivers = "SELECT \"IP\", \"Name\" FROM staff.\"_Driver\"";
    FSql.triggerCatalogue = PgTriggerCatalogue(kNames, kTriggers);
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
    return PgDropTriggers(kNames, kTriggers);
}

QStringList TZvBast2Drv::CreateTriggers() const {
    return PgCreateTriggers(kNames, kTriggers);
}

bool TZvBast2Drv::CheckBd(QString& msg, bool& NeedConf) {
    // The session's own statements too resolve no name in a schema another
    // role may create in: every object they use is written with its schema.
    Exec(kOwnNamesOnly);
    if (!TZvAcsDriver::CheckBd(msg, NeedConf))
        return false;
    if (!NeedConf)
        NeedConf = !PgFaults(FDConnection, kNames, kTriggers, ScanTimeoutMs()).isEmpty();
    return true;
}

bool TZvBast2Drv::BDConfig() {
    for (const QString& missing : PgMissingIndexes(FDConnection, kTriggers, ConfigTimeoutMs()))
        Note(missing);
    PgClaimOwnerRights(FDConnection, kNames, kTriggers, ConfigTimeoutMs());
    if (!TZvAcsDriver::BDConfig())
        return false;
    // Never a success while an ACS write would fail or anything of ours is open to others.
    if (const QStringList left = PgFaults(FDConnection, kNames, kTriggers, ConfigTimeoutMs()); !left.isEmpty())
        throw SqlError("Настройка БД не завершена: " + left.join("; "));
    return true;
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
