#include "PercoDrv.h"

#include "AcsDriverRegistry.h"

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

// A queued person who no longer qualifies gives no row and is skipped: a change
// that queued a removal and a creation (a new portrait) never brings back a
// person the refill leaves out. The guest rule is DecodePerson's.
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
// in the ACS's reference tables while the service tables exist.
const QStringList kCategoriesCreate = {
    QStringLiteral("INSERT INTO \"REF_CATEGORY_EV\" VALUES (100,'События от терминала Kelvora')"),
    QStringLiteral("INSERT INTO \"REF_SUB_CATEGORY_EV\" VALUES (1000,100,'Температура в норме или не изм.')"),
    QStringLiteral("INSERT INTO \"REF_SUB_CATEGORY_EV\" VALUES (1001,100,'Повышенная температура')"),
};

const QStringList kCategoriesDrop = {
    Lines({"DELETE FROM \"REF_CATEGORY_EV\"", "WHERE \"ID_REF_CATEGORY_EV\"='100'"}),
    Lines({"DELETE FROM \"REF_SUB_CATEGORY_EV\"", "WHERE \"ID_REF_SUB_CATEGORY_EV\"='1000'"}),
    Lines({"DELETE FROM \"REF_SUB_CATEGORY_EV\"", "WHERE \"ID_REF_SUB_CATEGORY_EV\"='1001'"}),
};

const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER \"AddCard\";"),  QStringLiteral("DROP TRIGGER \"DelCards\";"),
    QStringLiteral("DROP TRIGGER \"UpdEmp\";"),   QStringLiteral("DROP TRIGGER \"UpdPhoto\";"),
    QStringLiteral("DROP TRIGGER \"DelDrv\";"),
};

// ---- triggers ----

// Whether the person of a card has a portrait, in the table the database keeps
// portraits in; `rec` is new or old.
QString FaceCount(bool portraitTable, const char* rec) {
    return portraitTable
               ? QString("Face=(SELECT COUNT(*) FROM \"STAFF_FACE_PORTRETS\" WHERE (STAFF_ID=%1.STAFF_ID) AND "
                         "(PORTRET is not null));").arg(rec)
               : QString("Face=(SELECT COUNT(*) FROM \"STAFF\" WHERE (ID_STAFF=%1.STAFF_ID) AND "
                         "(PORTRET is not null));").arg(rec);
}

QString AddCard(bool portraitTable) {
    return QStringList{
        "CREATE OR ALTER TRIGGER \"AddCard\"",
        "ACTIVE \tAFTER INSERT ON \"STAFF_CARDS\" AS",
        "DECLARE VARIABLE Face int;",
        "BEGIN",
        FaceCount(portraitTable, "new"),
        "if ((Face>0) and (new.NPP_NUMBER=1 or new.NPP_NUMBER=0)) THEN",
        "BEGIN",
        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
        "SELECT new.STAFF_ID, IP, 1 FROM \"_Driver\";",
        "END",
        "END",
    }.join('\n');
}

QString DelCards(bool portraitTable) {
    return QStringList{
        "CREATE OR ALTER TRIGGER \"DelCards\"",
        "ACTIVE AFTER DELETE ON \"STAFF_CARDS\" AS",
        "DECLARE VARIABLE Face int;",
        "BEGIN",
        FaceCount(portraitTable, "old"),
        "if ((Face>0) and (old.NPP_NUMBER=1 or old.NPP_NUMBER=0)) THEN",
        "BEGIN",
        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
        "SELECT old.STAFF_ID, IP, 0 FROM \"_Driver\";",
        "END",
        "END",
    }.join('\n');
}

// A person who leaves ACCESS_PROHIBIT 0 (to 1, or to NULL, which the refill
// does not count as 0 either) is removed; one who comes to 0 is created.
const QString kUpdEmp = Lines({
    "CREATE OR ALTER TRIGGER \"UpdEmp\"",
    "ACTIVE AFTER UPDATE ON \"STAFF\" AS",
    "DECLARE VARIABLE Cards int;",
    "BEGIN",
    "if ((old.ACCESS_PROHIBIT=0) and (new.ACCESS_PROHIBIT is distinct from 0)) THEN",
    "BEGIN",
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
    "SELECT NEW.ID_STAFF, IP, 0 FROM \"_Driver\"",
    "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=NEW.ID_STAFF and (STAFF_CARDS.NPP_NUMBER=1 or "
    "STAFF_CARDS.NPP_NUMBER=0);",
    "END",
    "if ((old.ACCESS_PROHIBIT is distinct from 0) and (new.ACCESS_PROHIBIT=0)) THEN",
    "BEGIN",
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
    "SELECT NEW.ID_STAFF, IP, 1 FROM \"_Driver\"",
    "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=NEW.ID_STAFF and (STAFF_CARDS.NPP_NUMBER=1 or "
    "STAFF_CARDS.NPP_NUMBER=0);",
    "END",
    "END",
});

// Portraits in their own table: a changed portrait removes the person and
// creates it anew; the Kodos kind counts only portraits used in recognition.
QString UpdPhotoPortraitTable(bool useInRecognition) {
    return QStringList{
        "CREATE OR ALTER TRIGGER \"UpdPhoto\"",
        "ACTIVE AFTER INSERT OR UPDATE ON \"STAFF_FACE_PORTRETS\" AS",
        "DECLARE VARIABLE Cards int;",
        "BEGIN",
        useInRecognition ? "if ((old.PORTRET is not null) and (old.USE_IN_RECOGNITION=1) ) THEN"
                         : "if ((old.PORTRET is not null) ) THEN",
        "BEGIN",
        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
        "SELECT NEW.STAFF_ID, IP, 0 FROM \"_Driver\"",
        "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=NEW.STAFF_ID AND (STAFF_CARDS.NPP_NUMBER=1 or "
        "STAFF_CARDS.NPP_NUMBER=0);",
        "END",
        useInRecognition ? "if ((new.PORTRET is not null) and (new.USE_IN_RECOGNITION=1) ) THEN"
                         : "if ((new.PORTRET is not null)  ) THEN",
        "BEGIN",
        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
        "SELECT NEW.STAFF_ID, IP, 1 FROM \"_Driver\"",
        "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=NEW.STAFF_ID AND (STAFF_CARDS.NPP_NUMBER=1 or "
        "STAFF_CARDS.NPP_NUMBER=0);",
        "END",
        "END",
    }.join('\n');
}

// Portraits in STAFF.PORTRET: STAFF's key column is ID_STAFF. A first portrait
// creates the person, a removed one removes it, a replaced one does both.
const QString kUpdPhotoStaff = Lines({
    "CREATE OR ALTER TRIGGER \"UpdPhoto\"",
    "ACTIVE AFTER UPDATE ON \"STAFF\" AS",
    "DECLARE VARIABLE Cards int;",
    "BEGIN",
    "if ((old.PORTRET is not null) and (old.PORTRET is distinct from new.PORTRET)) THEN",
    "BEGIN",
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
    "SELECT NEW.ID_STAFF, IP, 0 FROM \"_Driver\"",
    "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=NEW.ID_STAFF AND (NPP_NUMBER=1 or NPP_NUMBER=0);",
    "END",
    "if ((new.PORTRET is not null) and (old.PORTRET is distinct from new.PORTRET)) THEN",
    "BEGIN",
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")",
    "SELECT NEW.ID_STAFF, IP, 1 FROM \"_Driver\"",
    "INNER JOIN STAFF_CARDS on STAFF_CARDS.STAFF_ID=NEW.ID_STAFF AND (NPP_NUMBER=1 or NPP_NUMBER=0);",
    "END",
    "END",
});

const QString kDelDrv = Lines({
    "CREATE OR ALTER TRIGGER \"DelDrv\"",
    "ACTIVE AFTER DELETE ON \"_Driver\" AS",
    "BEGIN",
    "DELETE FROM \"_KeysState\"",
    "WHERE \"Driver\"=old.IP;",
    "END",
});

const TPercoVariant kPerco{QStringLiteral("INT_64"), false};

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

TZvPercoDrv::TZvPercoDrv(SqlSession& connection) : TZvPercoDrv(connection, kPerco) {}

TZvPercoDrv::TZvPercoDrv(SqlSession& connection, const TPercoVariant& variant)
    : TZvAcsDriver(connection, {SqlFamily::Firebird, {}, "_Driver", "_KeysState", true, variant.acsKeyType}),
      FVariant(variant) {}

// The schema is learnt first: the triggers checked are those of this schema.
bool TZvPercoDrv::CheckBd(QString& msg, bool& NeedConf) {
    FPortraitTable = Exists(kPortraitTableLookup);
    return TZvAcsDriver::CheckBd(msg, NeedConf);
}

QString TZvPercoDrv::CountQuery() const {
    return GuestGr() ? kCount : kCount + '\n' + kWithoutGuests;
}

QStringList TZvPercoDrv::DropTriggers() const {
    return TPercoSql::DropTriggers();
}

QStringList TZvPercoDrv::CreateTriggers() const {
    return {
        AddCard(FPortraitTable),
        DelCards(FPortraitTable),
        kUpdEmp,
        FPortraitTable ? UpdPhotoPortraitTable(FVariant.useInRecognition) : kUpdPhotoStaff,
        TPercoSql::DelDrvTrigger(),
    };
}

QStringList TZvPercoDrv::ServiceRowsCreate() const {
    return kCategoriesCreate;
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
