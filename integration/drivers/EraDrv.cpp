#include "EraDrv.h"

#include "AcsDriverRegistry.h"
#include "FirebirdTriggers.h"
#include "TriggerDialect.h"

#include <QSet>

#include <stdexcept>

namespace zv {

namespace {

// Who qualifies: no guest, and a usable key (not blocked, of the card type,
// active, with a number: key 0 is no card) of a person whose pass has not
// expired. The count, the refill and the hand-out ask the same.
const char* const kQualifies =
    "\"GUEST\"=0 and \"FBLOCK\"=0 and \"TIP\"=1 and \"DN\"=1 and \"FB_KEY\".\"ID\"<>0 and (\"EXPD\" is null or "
    "\"EXPD\"='1900-01-01' or \"EXPD\">CURRENT_DATE)";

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
// row nobody numbered is the newest, and such rows come in the order they were
// made (by the transaction that made them, a removal before a creation).
const QString kPhotoQueue = QStringLiteral(
    "SELECT \"AcsKey\",\"State\",\"Driver\",\"Seq\" FROM \"_KeysState\"\n"
    "where \"Driver\"=:drv\n"
    "order by \"Seq\" NULLS LAST, RDB$RECORD_VERSION, \"State\"");

const QString kMoveToMain = QStringLiteral(
    "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
    "VALUES (:key,:drv,:state)");

// ---- installation ----

// The triggers of each database, dropped in this order, earlier versions' with ours.
const QStringList kDropMain = {
    QStringLiteral("DROP TRIGGER \"AddCard\";"),  QStringLiteral("DROP TRIGGER \"InsCard\";"),
    QStringLiteral("DROP TRIGGER \"DelCard\";"),  QStringLiteral("DROP TRIGGER \"UpdUsr\";"),
    QStringLiteral("DROP TRIGGER \"RenewKey\";"), QStringLiteral("DROP TRIGGER \"RenewUsr\";"),
    QStringLiteral("DROP TRIGGER \"DelDrv\";"),
};
const QStringList kDropPhoto = {
    QStringLiteral("DROP TRIGGER \"AddPhoto\";"),
    QStringLiteral("DROP TRIGGER \"DelPhoto\";"),
    QStringLiteral("DROP TRIGGER \"RenewPhoto\";"),
    QStringLiteral("DROP TRIGGER \"DelDrv\";"),
};

// A renewal of one person on every terminal of the database: a removal, then
// a creation, which the hand-out gives only while the person qualifies.
// Whatever order concurrent transactions commit in, the last creation is
// handed out after the last of them and reads what they left.
const TAcsServiceNames kNames{SqlFamily::Firebird, {}, "_Driver", "_KeysState", true, "bigint"};

QString Renew(const QString& id) {
    return FirebirdRenewalBlock(kNames, id);
}

// A key renews its owner (both owners, when it changed hands) when something
// the refill reads of it changed. A key unusable before and after (no owner,
// blocked, no card, inactive, number 0; a NULL counts as unusable, as the
// refill reads it) counts for no one either way. Nothing here reads the
// owner's other keys: another transaction may be changing them, and its own
// renewal covers them. In an insert the old row reads as all NULL, in a
// delete the new one.
const QString kRenewKey =
    "CREATE or ALTER TRIGGER \"RenewKey\" ACTIVE\n"
    "AFTER INSERT OR UPDATE OR DELETE ON \"FB_KEY\" AS\n"
    "DECLARE VARIABLE WasUsable int;\n"
    "DECLARE VARIABLE IsUsable int;\n"
    "BEGIN\n"
    "WasUsable=(case when old.GUID>0 and old.FBLOCK=0 and old.TIP=1 and old.DN=1 and old.ID<>0 then 1 else 0 end);\n"
    "IsUsable=(case when new.GUID>0 and new.FBLOCK=0 and new.TIP=1 and new.DN=1 and new.ID<>0 then 1 else 0 end);\n"
    "if (not updating or old.ID is distinct from new.ID or old.GUID is distinct from new.GUID or "
    "old.FBLOCK is distinct from new.FBLOCK or old.TIP is distinct from new.TIP or old.DN is distinct from new.DN) "
    "then\n"
    "BEGIN\n"
    "if (WasUsable=1) then\n" +
    Renew("old.GUID") +
    "if (IsUsable=1 and (WasUsable=0 or new.GUID<>old.GUID)) then\n" +
    Renew("new.GUID") +
    "END\n"
    "END";

// A person row renews its person (both, when the ID changed) when something
// the refill reads of it changed: the names, the guest flag, the expiry. A
// guest before and after (a NULL flag qualifies nobody) is on no terminal
// either way.
const QString kRenewUsr =
    "CREATE or ALTER TRIGGER \"RenewUsr\" ACTIVE\n"
    "AFTER INSERT OR UPDATE OR DELETE ON \"FB_USR\" AS\n"
    "BEGIN\n"
    "if ((old.GUEST=0 or new.GUEST=0) and (not updating or old.ID is distinct from new.ID or "
    "old.FNAME is distinct from new.FNAME or old.LNAME is distinct from new.LNAME or "
    "old.SNAME is distinct from new.SNAME or old.GUEST is distinct from new.GUEST or "
    "old.EXPD is distinct from new.EXPD)) then\n"
    "BEGIN\n"
    "if (old.ID is not null) then\n" +
    Renew("old.ID") +
    "if (new.ID is not null and new.ID is distinct from old.ID) then\n" +
    Renew("new.ID") +
    "END\n"
    "END";

const QString kDelDrv = FirebirdDelDrvTrigger(kNames);

// A photo row renews its person (both, when it moved to another) when the
// person or the photo changed; the photo queue reaches the main one when that
// is empty.
const QString kRenewPhoto =
    "CREATE or ALTER TRIGGER \"RenewPhoto\" ACTIVE\n"
    "AFTER INSERT OR UPDATE OR DELETE ON \"UPH\" AS\n"
    "BEGIN\n"
    "if (not updating or old.USERID is distinct from new.USERID or old.PHOTO is distinct from new.PHOTO) then\n"
    "BEGIN\n"
    "if (old.USERID is not null) then\n" +
    Renew("old.USERID") +
    "if (new.USERID is not null and new.USERID is distinct from old.USERID) then\n" +
    Renew("new.USERID") +
    "END\n"
    "END";

}  // namespace

TZvEraDrv::TZvEraDrv(SqlSession& connection, SqlSession& connection2)
    : TZvAcsDriver(connection, kNames),
      FDConnection2(connection2) {}

QStringList TZvEraDrv::MainTriggers() {
    return {kRenewKey, kRenewUsr, kDelDrv};
}

QStringList TZvEraDrv::PhotoTriggers() {
    return {kDelDrv, kRenewPhoto};
}

bool TZvEraDrv::CheckBd(QString& msg, bool& NeedConf) {
    NeedConf = false;
    msg = CountCaption() + CountText(Exec(CountQuery()));
    NeedConf = ServiceMissing(FDConnection, MainTriggers()) || ServiceMissing(FDConnection2, PhotoTriggers()) ||
               !MainStrays(ScanTimeoutMs()).isEmpty() || !PhotoStrays(ScanTimeoutMs()).isEmpty();
    return true;
}

// A trigger of ours renamed or copied by hand in either database: dropped
// with ours (it queues every change again and holds none of our rights).
QStringList TZvEraDrv::MainStrays(int timeoutMs) {
    return StrayTriggerDrops(FDConnection, FSql, kDropMain + MainTriggers(), timeoutMs);
}

QStringList TZvEraDrv::PhotoStrays(int timeoutMs) {
    return StrayTriggerDrops(FDConnection2, FSql, kDropPhoto + PhotoTriggers(), timeoutMs);
}

bool TZvEraDrv::BDConfig() {
    const int t = ConfigTimeoutMs();
    MakeServiceTables(FDConnection, t);
    MakeServiceTables(FDConnection2, t);
    RenewTriggers(FDConnection, kDropMain + MainStrays(t), MainTriggers(), t);
    RenewTriggers(FDConnection2, kDropPhoto + PhotoStrays(t), PhotoTriggers(), t);
    return true;
}

bool TZvEraDrv::BDClear(bool OnlyTrig) {
    const int t = ConfigTimeoutMs();
    ThrowIfLeft({ClearService(FDConnection, kDropMain + MainStrays(t), !OnlyTrig),
                 ClearService(FDConnection2, kDropPhoto + PhotoStrays(t), !OnlyTrig)});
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
    // The photo queue as it stands before the refill. Its rows reach the
    // terminal after everything the refill queues, so a pending removal there
    // (a photo deleted, or moved to another person) must stay: on a terminal
    // that was not wiped the person would keep a face the ACS took away. The
    // creation that follows such a removal stays with it, or a person who
    // still qualifies would be taken off. Only a creation with no removal
    // before it goes, once the refill has committed: the refill hands that
    // person out anew. A photo change queued meanwhile stays too. Should the
    // refill fail, nothing changed; should the removal fail, the rows are
    // handed out once more: a person is at worst sent twice, never left out.
    const SqlResult photoRows = FDConnection2.exec(kPhotoQueue, {Drv});
    RefillQueue(FDConnection, Drv, SyncInsert(), ScanTimeoutMs());
    try {
        RemoveQueueRows(FDConnection2, PhotoRowsTheRefillCovers(photoRows));
    } catch (const SqlError& e) {
        Note("Очередь фотографий терминала " + Drv + " не очищена, её изменения будут переданы повторно: " + e.text());
    }
    return true;
}

SqlResult TZvEraDrv::PhotoRowsTheRefillCovers(const SqlResult& photoRows) {
    SqlResult covered;
    covered.columns = photoRows.columns;
    QSet<QString> removalPending;  // keys with a removal kept, oldest first
    for (const auto& row : photoRows.rows) {
        const QString key = SqlToText(row.at(0));
        const bool removal = !SqlIsNull(row.at(1)) && SqlToText(row.at(1)) == QLatin1String("0");
        const bool creation = !SqlIsNull(row.at(1)) && SqlToText(row.at(1)) == QLatin1String("1");
        if (removal)
            removalPending.insert(key);
        else if (!creation || !removalPending.contains(key))
            covered.rows.push_back(row);
    }
    return covered;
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
