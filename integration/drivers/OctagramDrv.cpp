/*
 * Gives the shared MS SQL driver base the Octagram schema's statements. They count and queue
 * persons who have a nonzero key number and a photo, and read one queued person back. Triggers on
 * USERS and USER_IMAGES name the changed SID or USER_SID for renewal. DecodePerson turns the
 * person row into a short name, card number and portrait, with an nvarchar(255) queue key.
 */
#include "OctagramDrv.h"

#include "AcsDriverRegistry.h"

namespace zv {

namespace {

// ---- the schema's own statements ----

const char* const kWithPhoto = "inner join USER_IMAGES on USER_IMAGES.USER_SID=USERS.SID";

// Counts persons with a nonzero key number and a non-null IMAGE1; the inner join also drops
// persons with no USER_IMAGES row at all.
const QString kCount = SqlLines({
    "select count(*) as n from USERS",
    kWithPhoto,
    "where KEY_NUMBER>0 and IMAGE1 is not null ",
});

// Queues State 1 under :drv for each person kCount counts, keyed by USERS.SID.
const QString kSyncInsert = SqlLines({
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "SELECT USERS.SID, :drv, 1 FROM USERS",
    kWithPhoto,
    "where KEY_NUMBER>0 and IMAGE1 is not null ",
});

// A person who lost the key or the photo since being queued is not handed out.
const QString kPerson = SqlLines({
    "select USERS.SID as EmpId, LAST_NAME,FIRST_NAME,MIDDLE_NAME,KEY_NUMBER,IMAGE1 from USERS",
    " inner join USER_IMAGES on USER_IMAGES.USER_SID=USERS.SID",
    "Where USERS.SID=:key",
    "and KEY_NUMBER>0 and IMAGE1 is not null ",
});

const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER UpdPers"),  QStringLiteral("DROP TRIGGER UpdPhoto"),
    QStringLiteral("DROP TRIGGER DelPhoto"), QStringLiteral("DROP TRIGGER DelDrv"),
    QStringLiteral("DROP TRIGGER DelPers"),
};

// ---- triggers: a person row or photo row inserted, changed or deleted renews the person ----

const QStringList kPersonRead = {"SID", "LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "KEY_NUMBER"};
const QStringList kPhotoRead = {"USER_SID", "IMAGE1"};

const QString kUpdPers = MsSqlRenewalTrigger("CREATE OR ALTER TRIGGER UpdPers ON USERS", "UPDATE, INSERT", kPersonRead,
                                             MsSqlChangedKeys("SID"));

// The delete triggers get no column list; only the insert and update triggers name the columns
// kPerson reads.
const QString kDelPers =
    MsSqlRenewalTrigger("CREATE OR ALTER TRIGGER DelPers ON USERS", "DELETE", {}, MsSqlChangedKeys("SID"));

const QString kUpdPhoto = MsSqlRenewalTrigger("CREATE or ALTER TRIGGER UpdPhoto ON USER_IMAGES", "UPDATE, INSERT",
                                              kPhotoRead, MsSqlChangedKeys("USER_SID"));

const QString kDelPhoto =
    MsSqlRenewalTrigger("CREATE or ALTER TRIGGER DelPhoto ON USER_IMAGES", "DELETE", {}, MsSqlChangedKeys("USER_SID"));

}  // namespace

QString OctagramCardNumber(qint64 keyNumber) {
    // Key number 0x1234567 (19088743) keeps 0x234567 and is handed out as "2311527".
    return QString::number(keyNumber & 0xFFFFFF);
}

TZvOctagramDrv::TZvOctagramDrv(SqlSession& connection) : TZvMsSqlAcsDriver(connection, "nvarchar(255)") {}

QString TZvOctagramDrv::CountQuery() const {
    return kCount;
}

QStringList TZvOctagramDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvOctagramDrv::CreateTriggers() const {
    // DelDrvTrigger comes from the base class; the other four are built in this file.
    return {kUpdPers, kUpdPhoto, kDelPhoto, DelDrvTrigger(), kDelPers};
}

QString TZvOctagramDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvOctagramDrv::PersonQuery() const {
    return kPerson;
}

// The key is unused: all three outputs come from kPerson's row, and the result is always true.
bool TZvOctagramDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                  QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("LAST_NAME"), row.text("FIRST_NAME"), row.text("MIDDLE_NAME"));
    IDENTIFIER = OctagramCardNumber(row.int64("KEY_NUMBER"));
    PORTRET = row.bytes("IMAGE1");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(OctagramDrv, zv::TFdDriverType::FdOctagram, zv::AcsDriverFactory<zv::TZvOctagramDrv>())
