#include "PercoDrv.h"

#include "AcsDriverRegistry.h"
#include "FirebirdTriggers.h"

namespace zv {

namespace {

// A statement as the list of its lines.
QString Lines(std::initializer_list<const char*> lines) {
    QStringList l;
    for (const char* s : lines)
        l << QString::fromUtf8(s);
    return l.join('\n');
}

// ---- the schema's own statements ----

// A person whose guest flag is NULL is no guest, as ProcessGetRec reads it.
const char* const kWithoutGuests = "and \"STAFF\".\"TEMPORARY_ACC\" is distinct from 1";

const QString kCount = Lines({
    "SELECT count (*) as n from \"STAFF\"",
    "INNER JOIN \"STAFF_CARDS\" on \"STAFF_CARDS\".\"STAFF_ID\"=\"STAFF\".\"ID_STAFF\"",
    "where \"STAFF\".\"ACCESS_PROHIBIT\"=0 and \"STAFF\".\"DELETED\"=0 and (\"STAFF\".\"DATE_DISMISS\" is null or "
    "\"STAFF\".\"DATE_DISMISS\">CURRENT_DATE)",
    "and (NPP_NUMBER=1 or NPP_NUMBER=0)",
});

const QString kPortraitTableLookup = Lines({
    "select RDB$FIELD_NAME from rdb$relation_fields",
    "where RDB$RELATION_NAME = 'STAFF_FACE_PORTRETS'",
});

// Who qualifies besides a counting card and the guest rule: not barred, not
// deleted, not dismissed. Only 0 is "not barred" and "not deleted": a NULL flag
// is no 0, for the refill and the hand-out alike.
const char* const kQualifies =
    "STAFF.ACCESS_PROHIBIT=0 and STAFF.DELETED=0 and (STAFF.DATE_DISMISS is null or "
    "STAFF.DATE_DISMISS>CURRENT_DATE)";

// The terminal's address is bound; Firebird needs its type in a select list.
const QString kSyncInsert = Lines({
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
    "SELECT \"STAFF\".ID_STAFF, CAST(:drv AS varchar(15)), 1 FROM \"STAFF\"",
    "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=STAFF.ID_STAFF and (NPP_NUMBER=1 or NPP_NUMBER=0)",
}) + "\nwhere " + kQualifies;

// A queued person who no longer qualifies gives no row and is skipped: the
// creation of a renewal never brings back a person the refill leaves out. The
// guest rule is DecodePerson's.
const QString kPerson = Lines({
    "SELECT \"STAFF\".\"TEMPORARY_ACC\" as tmp,\"ID_STAFF\",\"PORTRET\", \"SHORT_FIO\", \"IDENTIFIER\" FROM \"STAFF\"",
    "INNER JOIN \"STAFF_CARDS\" on \"STAFF_CARDS\".\"STAFF_ID\" = \"STAFF\".\"ID_STAFF\"",
    "where \"ID_STAFF\"=:key AND (\"NPP_NUMBER\" = 1 or \"NPP_NUMBER\" = 0)",
}) + "\nand " + kQualifies;

const QString kPortrait = Lines({
    "SELECT \"STAFF_ID\", \"PORTRET\" FROM \"STAFF_FACE_PORTRETS\"",
    "where \"STAFF_ID\"=:key",
});

// The event category of the terminals' events and its two sub-categories, kept
// in the ACS's reference tables while the service tables exist: each row with
// the question whether it is there and the statement that adds it.
struct TCategoryRow {
    QString lookup;
    QString insert;
};

TCategoryRow CategoryRow(const char* table, const char* idColumn, int id, const QString& values) {
    const QString where = QString(" WHERE \"%1\"=%2").arg(idColumn).arg(id);
    return {QString("SELECT 1 FROM \"%1\"").arg(table) + where,
            QString("INSERT INTO \"%1\" VALUES (%2)").arg(table, values)};
}

const std::vector<TCategoryRow> kCategories = {
    CategoryRow("REF_CATEGORY_EV", "ID_REF_CATEGORY_EV", 100, QStringLiteral("100,'События от терминала Kelvora'")),
    CategoryRow("REF_SUB_CATEGORY_EV", "ID_REF_SUB_CATEGORY_EV", 1000,
                QStringLiteral("1000,100,'Температура в норме или не изм.'")),
    CategoryRow("REF_SUB_CATEGORY_EV", "ID_REF_SUB_CATEGORY_EV", 1001, QStringLiteral("1001,100,'Повышенная температура'")),
};

const QStringList kCategoriesDrop = {
    Lines({"DELETE FROM \"REF_CATEGORY_EV\"", "WHERE \"ID_REF_CATEGORY_EV\"='100'"}),
    Lines({"DELETE FROM \"REF_SUB_CATEGORY_EV\"", "WHERE \"ID_REF_SUB_CATEGORY_EV\"='1000'"}),
    Lines({"DELETE FROM \"REF_SUB_CATEGORY_EV\"", "WHERE \"ID_REF_SUB_CATEGORY_EV\"='1001'"}),
};

// Earlier versions' triggers among them, so that an installation loses them.
const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER \"AddCard\";"),  QStringLiteral("DROP TRIGGER \"DelCards\";"),
    QStringLiteral("DROP TRIGGER \"UpdCards\";"), QStringLiteral("DROP TRIGGER \"UpdEmp\";"),
    QStringLiteral("DROP TRIGGER \"UpdPhoto\";"), QStringLiteral("DROP TRIGGER \"DelDrv\";"),
};

// ---- triggers ----
//
// What a terminal holds is what kSyncInsert and kPerson give. A trigger
// therefore renews a person, a removal then a creation for every terminal,
// whenever a row those statements read for the person is inserted, deleted
// or changed in a column they read; the hand-out checks the person again. The
// outcome rests on no other row as the trigger's transaction sees it, so two
// ACS transactions at once cannot leave a terminal behind.

// The renewal of the person `rec`.`key` (rec: old or new).
QString Renew(const char* rec, const char* key) {
    return FirebirdRenewal({SqlFamily::Firebird, {}, "_Driver", "_KeysState", true}, QString(rec) + '.' + key);
}

// A trigger on `table` that renews the person (`key`) of each row inserted,
// deleted or updated: the old row's person and, when another, the new row's.
// An update that changes none of the columns `read` queues nothing; `counts`
// (a condition on the row %1) leaves out rows the statements never read.
QString RenewTrigger(const char* name, const char* table, const char* key, const QStringList& read,
                     const QString& counts = {}) {
    QStringList same;
    for (const QString& c : read)
        same << QString("old.%1 IS NOT DISTINCT FROM new.%1").arg(c);
    const auto when = [&](const char* rec) { return counts.isEmpty() ? QString() : " AND (" + counts.arg(rec) + ")"; };
    return QString("CREATE OR ALTER TRIGGER \"%1\"\n"
                   "ACTIVE AFTER INSERT OR UPDATE OR DELETE ON \"%2\" AS\n"
                   "BEGIN\n"
                   "IF (UPDATING AND %3) THEN\n"
                   "EXIT;\n"
                   "IF (NOT INSERTING%4) THEN\n"
                   "BEGIN\n"
                   "%5"
                   "IF (UPDATING AND old.%6 IS NOT DISTINCT FROM new.%6) THEN\n"
                   "EXIT;\n"
                   "END\n"
                   "IF (NOT DELETING%7) THEN\n"
                   "BEGIN\n"
                   "%8"
                   "END\n"
                   "END")
        .arg(name, table, same.join("\nAND "), when("old"), Renew("old", key), key, when("new"), Renew("new", key));
}

// Every STAFF column that kSyncInsert and kPerson read; the portrait is the
// hand-out's fallback where the portrait table has no row for the person.
const QString kUpdEmp = RenewTrigger(
    "UpdEmp", "STAFF", "ID_STAFF",
    {"ID_STAFF", "SHORT_FIO", "PORTRET", "TEMPORARY_ACC", "ACCESS_PROHIBIT", "DELETED", "DATE_DISMISS"});

// Only cards numbered 0 or 1 count; a card moved to another person renews both.
const QString kUpdCards = RenewTrigger("UpdCards", "STAFF_CARDS", "STAFF_ID", {"STAFF_ID", "NPP_NUMBER", "IDENTIFIER"},
                                       "%1.NPP_NUMBER=1 or %1.NPP_NUMBER=0");

// The portrait table as the hand-out reads it: any row of the person, whatever
// else it says (the Kodos kind's USE_IN_RECOGNITION included).
const QString kUpdPhoto = RenewTrigger("UpdPhoto", "STAFF_FACE_PORTRETS", "STAFF_ID", {"STAFF_ID", "PORTRET"});

const QString kDelDrv = FirebirdDelDrvTrigger({SqlFamily::Firebird, {}, "_Driver", "_KeysState", true});

const QString kPercoKeyType = QStringLiteral("INT_64");

}  // namespace

QString TPercoSql::SyncInsert(bool guestGr) {
    return guestGr ? kSyncInsert : kSyncInsert + '\n' + kWithoutGuests;
}

QString TPercoSql::PersonQuery() {
    return kPerson;
}

QStringList TPercoSql::DropTriggers() {
    return kDropTriggers;
}

QString TPercoSql::DelDrvTrigger() {
    return kDelDrv;
}

TZvPercoDrv::TZvPercoDrv(SqlSession& connection) : TZvPercoDrv(connection, kPercoKeyType) {}

TZvPercoDrv::TZvPercoDrv(SqlSession& connection, const QString& acsKeyType)
    : TZvAcsDriver(connection, {SqlFamily::Firebird, {}, "_Driver", "_KeysState", true, acsKeyType}) {}

// The schema is learnt first: the triggers checked are those of this schema.
bool TZvPercoDrv::CheckBd(QString& msg, bool& NeedConf) {
    FPortraitTable = Exists(kPortraitTableLookup);
    const bool ok = TZvAcsDriver::CheckBd(msg, NeedConf);
    if (ok && !NeedConf)
        NeedConf = CategoriesMissing();
    return ok;
}

QString TZvPercoDrv::CountQuery() const {
    return GuestGr() ? kCount : kCount + '\n' + kWithoutGuests;
}

QStringList TZvPercoDrv::DropTriggers() const {
    return TPercoSql::DropTriggers();
}

QStringList TZvPercoDrv::CreateTriggers() const {
    QStringList triggers{kUpdCards, kUpdEmp};
    if (FPortraitTable)
        triggers << kUpdPhoto;
    return triggers << TPercoSql::DelDrvTrigger();
}

// The categories are part of the installation: a missing row asks for
// configuration like a missing trigger.
bool TZvPercoDrv::CategoriesMissing() {
    for (const TCategoryRow& row : kCategories) {
        if (!Exists(row.lookup, ScanTimeoutMs()))
            return true;
    }
    return false;
}

// A missing row is added, whether or not the tables were made now; a refusal
// goes to the user.
bool TZvPercoDrv::BDConfig() {
    const bool ok = TZvAcsDriver::BDConfig();
    for (const TCategoryRow& row : kCategories) {
        if (!Exists(row.lookup, ConfigTimeoutMs()))
            Exec(row.insert, {}, ConfigTimeoutMs());
    }
    return ok;
}

QStringList TZvPercoDrv::ServiceRowsDrop() const {
    return kCategoriesDrop;
}

QString TZvPercoDrv::SyncInsert() const {
    return TPercoSql::SyncInsert(GuestGr());
}

QString TZvPercoDrv::PersonQuery() const {
    return TPercoSql::PersonQuery();
}

bool TZvPercoDrv::DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                               QByteArray& PORTRET) {
    // A NULL guest flag reads as empty text: no guest.
    if (row.text("tmp") == "1" && !GuestGr())
        return false;
    SHORT_FIO = row.text("SHORT_FIO");
    IDENTIFIER = row.text("IDENTIFIER");
    if (WigType() == 4 && !IDENTIFIER.isEmpty())
        IDENTIFIER = Int64ToHex16(AcsTextToInt64(IDENTIFIER));
    PORTRET = row.bytes("PORTRET");
    if (FPortraitTable) {
        const SqlResult r = Exec(kPortrait, {key});
        if (!r.rows.empty())
            PORTRET = TAcsRow(r).bytes("PORTRET");
    }
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(PercoDrv, zv::TFdDriverType::FdPerco, zv::AcsDriverFactory<zv::TZvPercoDrv>())
