#include "OctagramDrv.h"

#include "AcsDriverRegistry.h"

namespace zv {

namespace {

// ---- the schema's own statements ----

const char* const kWithPhoto = "inner join USER_IMAGES on USER_IMAGES.USER_SID=USERS.SID";

const QString kCount = SqlLines({
    "select count(*) as n from USERS",
    kWithPhoto,
    "where KEY_NUMBER>0 and IMAGE1 is not null ",
});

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
    QStringLiteral("DROP TRIGGER UpdPers"),
    QStringLiteral("DROP TRIGGER UpdPhoto"),
    QStringLiteral("DROP TRIGGER DelPhoto"),
    QStringLiteral("DROP TRIGGER DelDrv"),
};

// ---- triggers ----

// For a person with a photo: a key replaced by another removes and adds, a key
// set to 0 or NULL removes, a first key (after 0 or NULL) adds.
const QString kUpdPers = SqlLines({
    "CREATE OR ALTER TRIGGER UpdPers ON USERS",
    "AFTER UPDATE AS",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.SID, dr.IP, 0 FROM inserted as [new]",
    "inner join deleted as [old] on new.sid = old.sid",
    "inner join USER_IMAGES on USER_IMAGES.USER_SID=new.sid",
    "cross join _Driver dr",
    "where (IMAGE1 is not null) and (old.KEY_NUMBER>0) and (new.KEY_NUMBER=0 or old.KEY_NUMBER<>new.KEY_NUMBER or "
    "new.KEY_NUMBER is null)",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.sid, dr.IP, 1 FROM inserted as [new]",
    "inner join deleted as [old] on new.sid = old.sid",
    "inner join USER_IMAGES on USER_IMAGES.USER_SID=new.sid",
    "cross join _Driver dr",
    "where (IMAGE1 is not null) and (new.KEY_NUMBER>0 and (old.KEY_NUMBER<>new.KEY_NUMBER or old.KEY_NUMBER is "
    "null))",
    "end",
});

// Every write of a photo removes and adds the person; ProcessGetRec drops the
// addition of a person without a key.
const QString kUpdPhoto = SqlLines({
    "CREATE or ALTER TRIGGER UpdPhoto ON USER_IMAGES",
    "AFTER UPDATE, INSERT AS",
    "begin",
    "if UPDATE(IMAGE1)",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.USER_SID, dr.IP, 0 FROM inserted as [new]",
    "cross join _Driver dr",
    "end",
    "if UPDATE(IMAGE1)",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select new.USER_SID, dr.IP, 1 FROM inserted as [new]",
    "cross join _Driver dr",
    "end",
    "end",
});

const QString kDelPhoto = SqlLines({
    "CREATE or ALTER TRIGGER DelPhoto ON USER_IMAGES",
    "AFTER DELETE AS",
    "begin",
    "INSERT INTO _KeysState (AcsKey,Driver,State)",
    "select old.USER_SID, dr.IP, 0 FROM deleted as [old]",
    "cross join _Driver dr",
    "end",
});

}  // namespace

QString OctagramCardNumber(qint64 keyNumber) {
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
    return {kUpdPers, kUpdPhoto, kDelPhoto, DelDrvTrigger()};
}

QString TZvOctagramDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvOctagramDrv::PersonQuery() const {
    return kPerson;
}

bool TZvOctagramDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                  QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("LAST_NAME"), row.text("FIRST_NAME"), row.text("MIDDLE_NAME"));
    IDENTIFIER = OctagramCardNumber(row.int64("KEY_NUMBER"));
    PORTRET = row.bytes("IMAGE1");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(OctagramDrv, zv::TFdDriverType::FdOctagram, zv::AcsDriverFactory<zv::TZvOctagramDrv>())
