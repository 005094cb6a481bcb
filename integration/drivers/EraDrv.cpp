#include "EraDrv.h"

#include "AcsDriverRegistry.h"

#include <stdexcept>

namespace zv {

namespace {

// Who qualifies: no guest, and a usable key (not blocked, of the card type,
// active) of a person whose pass has not expired. The refill and the hand-out
// ask the same.
const char* const kQualifies =
    "\"GUEST\"=0 and \"FBLOCK\"=0 and \"TIP\"=1 and \"DN\"=1 and (\"EXPD\" is null or \"EXPD\"='1900-01-01' "
    "or \"EXPD\">CURRENT_DATE)";

const QString kCount = QString(
    "SELECT count (*) as n from \"FB_USR\"\n"
    "INNER JOIN \"FB_KEY\" on \"FB_KEY\".\"GUID\" = \"FB_USR\".\"ID\"\n"
    "WHERE ") + kQualifies;

// The terminal's address is bound; Firebird needs its type in a select list.
const QString kSyncInsert = QString(
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT \"FB_USR\".\"ID\", CAST(:drv AS varchar(15)), 1  FROM \"FB_USR\"\n"
    "INNER JOIN \"FB_KEY\" on \"FB_KEY\".\"GUID\" = \"FB_USR\".\"ID\"\n"
    "WHERE ") + kQualifies;

// A queued person whose pass has expired since gives no row and is skipped,
// like one without a usable key.
const QString kPerson = QString(
    "SELECT \"FB_USR\".\"ID\" as EmpId,\"FNAME\",\"LNAME\",\"SNAME\",\"DIS\",\"GUEST\",\"EXPD\",\"FBLOCK\",\"TIP\","
    "\"DN\",\"FB_KEY\".\"ID\" as Key FROM \"FB_USR\"\n"
    "INNER JOIN \"FB_KEY\" on \"FB_KEY\".\"GUID\" = \"FB_USR\".\"ID\"\n"
    "WHERE \"FB_USR\".\"ID\"=:key AND ") + kQualifies;

// ---- the photo database ----

const QString kPhoto = QStringLiteral(
    "SELECT \"USERID\"\t,\"PHOTO\" FROM \"UPH\"\n"
    "where \"USERID\"=:key");

// Oldest first, so that the main queue takes the changes in their order; a
// row nobody numbered is the newest.
const QString kPhotoQueue = QStringLiteral(
    "SELECT \"AcsKey\",\"State\",\"Driver\",\"Seq\" FROM \"_KeysState\"\n"
    "where \"Driver\"=:drv\n"
    "order by \"Seq\" NULLS LAST");

const QString kMoveToMain = QStringLiteral(
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "VALUES (:key,:drv,:state)");

// ---- installation ----

// The triggers of each database, dropped in this order.
const QStringList kDropMain = {
    QStringLiteral("DROP TRIGGER \"AddCard\";"),
    QStringLiteral("DROP TRIGGER \"InsCard\";"),
    QStringLiteral("DROP TRIGGER \"DelCard\";"),
    QStringLiteral("DROP TRIGGER \"UpdUsr\";"),
    QStringLiteral("DROP TRIGGER \"DelDrv\";"),
};
const QStringList kDropPhoto = {
    QStringLiteral("DROP TRIGGER \"AddPhoto\";"),
    QStringLiteral("DROP TRIGGER \"DelPhoto\";"),
    QStringLiteral("DROP TRIGGER \"DelDrv\";"),
};

// A key is usable when it has an owner and is not blocked, a card and active:
// the refill's condition on the key, under which a NULL makes it unusable. A
// key that stops being usable for its owner (blocked, deactivated, no card any
// more, given to nobody, NULL or another owner) removes the owner from the
// terminals, or renews the owner there when another usable key is left (the
// terminal may hold this one's number); a key that becomes usable for an owner
// creates or renews the owner there.
const QString kAddCard = QStringLiteral(
    "CREATE or ALTER TRIGGER \"AddCard\" ACTIVE\n"
    "AFTER UPDATE ON \"FB_KEY\" AS\n"
    "DECLARE VARIABLE WasUsable int;\n"
    "DECLARE VARIABLE IsUsable int;\n"
    "BEGIN\n"
    "WasUsable=(case when old.GUID>0 and old.FBLOCK=0 and old.TIP=1 and old.DN=1 then 1 else 0 end);\n"
    "IsUsable=(case when new.GUID>0 and new.FBLOCK=0 and new.TIP=1 and new.DN=1 then 1 else 0 end);\n"
    "if (WasUsable=1 and (IsUsable=0 or new.GUID<>old.GUID)) then\n"
    "BEGIN\n"
    "if (exists (SELECT 1 FROM \"FB_KEY\" WHERE GUID=old.GUID and FBLOCK=0 and TIP=1 and DN=1)) then\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT old.GUID, IP, 1 FROM \"_Driver\";\n"
    "else\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT old.GUID, IP, 0 FROM \"_Driver\";\n"
    "END\n"
    "if (IsUsable=1 and (WasUsable=0 or new.GUID<>old.GUID)) then\n"
    "BEGIN\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT new.GUID, IP, 1 FROM \"_Driver\";\n"
    "END\n"
    "END");

// A usable key added to an owner creates or renews the owner (the terminal is
// given whichever usable key the hand-out finds first, as a refill gives it).
const QString kInsCard = QStringLiteral(
    "CREATE or ALTER TRIGGER \"InsCard\" ACTIVE\n"
    "AFTER INSERT ON \"FB_KEY\" AS\n"
    "BEGIN\n"
    "if (new.GUID>0 and new.FBLOCK=0 and new.TIP=1 and new.DN=1) then\n"
    "BEGIN\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT new.GUID, IP, 1 FROM \"_Driver\";\n"
    "END\n"
    "END");

// A usable key deleted removes its owner, or renews the owner with another
// usable key that is left.
const QString kDelCard = QStringLiteral(
    "CREATE or ALTER TRIGGER \"DelCard\" ACTIVE\n"
    "AFTER DELETE ON \"FB_KEY\" AS\n"
    "BEGIN\n"
    "if (old.GUID>0 and old.FBLOCK=0 and old.TIP=1 and old.DN=1) then\n"
    "BEGIN\n"
    "if (exists (SELECT 1 FROM \"FB_KEY\" WHERE GUID=old.GUID and FBLOCK=0 and TIP=1 and DN=1)) then\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT old.GUID, IP, 1 FROM \"_Driver\";\n"
    "else\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT old.GUID, IP, 0 FROM \"_Driver\";\n"
    "END\n"
    "END");

// The pass's own condition (no guest, not expired), read as the refill reads it:
// a NULL guest flag qualifies nobody, the expiry is compared with today. A person
// with a usable key whose pass starts or stops qualifying (a deleted person
// stops) is created or removed.
const QString kUpdUsr = QStringLiteral(
    "CREATE or ALTER TRIGGER \"UpdUsr\" ACTIVE\n"
    "AFTER UPDATE OR DELETE ON \"FB_USR\" AS\n"
    "DECLARE VARIABLE WasValid int;\n"
    "DECLARE VARIABLE IsValid int;\n"
    "BEGIN\n"
    "WasValid=(case when old.GUEST=0 and (old.EXPD is null or old.EXPD='1900-01-01' or old.EXPD>CURRENT_DATE) "
    "then 1 else 0 end);\n"
    "IsValid=(case when new.GUEST=0 and (new.EXPD is null or new.EXPD='1900-01-01' or new.EXPD>CURRENT_DATE) "
    "then 1 else 0 end);\n"
    "if (WasValid<>IsValid and exists (SELECT 1 FROM \"FB_KEY\" WHERE GUID=old.ID and FBLOCK=0 and TIP=1 and DN=1)) "
    "then\n"
    "BEGIN\n"
    "if (IsValid=1) then\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT old.ID, IP, 1 FROM \"_Driver\";\n"
    "else\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT old.ID, IP, 0 FROM \"_Driver\";\n"
    "END\n"
    "END");

const QString kDelDrv = QStringLiteral(
    "CREATE OR ALTER TRIGGER \"DelDrv\"\n"
    "ACTIVE AFTER DELETE ON \"_Driver\" AS\n"
    "BEGIN\n"
    "DELETE FROM \"_KeysState\"\n"
    "WHERE \"Driver\"=old.IP;\n"
    "END");

const QString kDelPhoto = QStringLiteral(
    "CREATE or ALTER TRIGGER \"DelPhoto\" ACTIVE\n"
    "AFTER DELETE ON \"UPH\" AS\n"
    "BEGIN\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT Old.USERID, IP, 0 FROM \"_Driver\";\n"
    "END");

const QString kAddPhoto = QStringLiteral(
    "CREATE or ALTER TRIGGER \"AddPhoto\" ACTIVE\n"
    "AFTER Insert ON \"UPH\" AS\n"
    "BEGIN\n"
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "SELECT New.USERID, IP, 1 FROM \"_Driver\";\n"
    "END");

}  // namespace

TZvEraDrv::TZvEraDrv(SqlSession& connection, SqlSession& connection2)
    : TZvAcsDriver(connection, {SqlFamily::Firebird, {}, "_Driver", "_KeysState", true, "bigint"}),
      FDConnection2(connection2) {}

QStringList TZvEraDrv::MainTriggers() {
    return {kAddCard, kInsCard, kDelCard, kUpdUsr, kDelDrv};
}

QStringList TZvEraDrv::PhotoTriggers() {
    return {kDelDrv, kDelPhoto, kAddPhoto};
}

bool TZvEraDrv::CheckBd(QString& msg, bool& NeedConf) {
    NeedConf = false;
    msg = CountCaption() + CountText(Exec(CountQuery()));
    NeedConf = ServiceMissing(FDConnection, MainTriggers()) || ServiceMissing(FDConnection2, PhotoTriggers());
    return true;
}

bool TZvEraDrv::BDConfig() {
    const int t = ConfigTimeoutMs();
    MakeServiceTables(FDConnection, t);
    MakeServiceTables(FDConnection2, t);
    RenewTriggers(FDConnection, kDropMain, MainTriggers(), t);
    RenewTriggers(FDConnection2, kDropPhoto, PhotoTriggers(), t);
    return true;
}

bool TZvEraDrv::BDClear(bool OnlyTrig) {
    for (const QString& s : kDropMain)
        DropTrigger(FDConnection, s);
    for (const QString& s : kDropPhoto)
        DropTrigger(FDConnection2, s);
    if (!OnlyTrig) {
        DropServiceTables(FDConnection);
        DropServiceTables(FDConnection2);
    }
    return true;
}

bool TZvEraDrv::AddDriver(const QString& Drv) {
    if (Drv.isEmpty())
        return false;
    // The photo database is written even when the main one lists the terminal
    // already: an earlier attempt may have stopped between the two.
    InsertDriver(FDConnection, Drv);
    InsertDriver(FDConnection2, Drv);
    return true;
}

bool TZvEraDrv::DelDriver(const QString& Drv) {
    if (Drv.isEmpty())
        return false;
    Exec(FSql.deleteDriver, {Drv});
    FDConnection2.exec(FSql.deleteDriver, {Drv});
    return true;
}

bool TZvEraDrv::SyncDriver(const QString& Drv) {
    if (Drv.isEmpty())
        return false;
    Exec(FSql.clearQueue, {Drv});
    FDConnection2.exec(FSql.clearQueue, {Drv});
    Exec(SyncInsert(), {Drv});
    return true;
}

bool TZvEraDrv::ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO,
                              QString& IDENTIFIER, QByteArray& PORTRET) {
    if (!TZvAcsDriver::ProcessGetRec(Drv, AcsKey, State, SHORT_FIO, IDENTIFIER, PORTRET))
        return false;
    if (State == -1)
        MovePhotoQueue(Drv);
    return true;
}

// Row by row, oldest first, each into the main queue first and then out of the
// photo queue, so that a change queued meanwhile stays and a failure half-way
// neither loses nor doubles a row.
void TZvEraDrv::MovePhotoQueue(const QString& Drv) {
    const SqlResult r = FDConnection2.exec(kPhotoQueue, {Drv});
    for (const auto& row : r.rows) {
        const SqlValue& key = row.at(0);
        const SqlValue& state = row.at(1);
        const SqlValue& drv = row.at(2);
        Exec(kMoveToMain, {key, drv, state});
        FDConnection2.exec(FSql.deleteQueueRow, {drv, row.at(3), key, state});
    }
}

QString TZvEraDrv::CountQuery() const {
    return kCount;
}

QString TZvEraDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvEraDrv::PersonQuery() const {
    return kPerson;
}

bool TZvEraDrv::DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                             QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("LNAME"), row.text("FNAME"), row.text("SNAME"));
    IDENTIFIER = row.text("Key");
    if (WigType() == 4 && !IDENTIFIER.isEmpty())
        IDENTIFIER = Int64ToHex16(AcsTextToInt64(IDENTIFIER));
    const SqlResult photo = FDConnection2.exec(kPhoto, {key});
    PORTRET = photo.rows.empty() ? QByteArray() : TAcsRow(photo).bytes("PHOTO");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(EraDrv, zv::TFdDriverType::FdEra,
                       [](zv::SqlSession& main, zv::SqlSession* photo) -> std::unique_ptr<zv::TZvAcsDriver> {
                           if (!photo)
                               throw std::runtime_error("Нет подключения к БД фотографий");
                           return std::make_unique<zv::TZvEraDrv>(main, *photo);
                       })
