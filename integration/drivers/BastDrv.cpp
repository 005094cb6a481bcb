#include "BastDrv.h"

#include "AcsDriverRegistry.h"
#include "PercoDrv.h"

namespace zv {

namespace {

// The status line counts the ACS's person search entries.
const QString kCount = QStringLiteral("SELECT count (*) as n from \"PERSON_SEARCH\"");

}  // namespace

TZvBastDrv::TZvBastDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::Firebird, {}, "_Driver", "_KeysState", true, "INT_64"}) {}

QString TZvBastDrv::CountQuery() const {
    return kCount;
}

// A database that ran the PERCo kind before loses its triggers as well.
QStringList TZvBastDrv::DropTriggers() const {
    return TPercoSql::DropTriggers();
}

QStringList TZvBastDrv::CreateTriggers() const {
    return {TPercoSql::DelDrvTrigger()};
}

QString TZvBastDrv::SyncInsert() const {
    return TPercoSql::SyncInsert(GuestGr());
}

QString TZvBastDrv::PersonQuery() const {
    return TPercoSql::PersonQuery();
}

bool TZvBastDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                              QByteArray& PORTRET) {
    // A NULL guest flag reads as empty text: no guest.
    if (row.text("tmp") == "1" && !GuestGr())
        return false;
    SHORT_FIO = row.text("SHORT_FIO");
    IDENTIFIER = row.text("IDENTIFIER");
    PORTRET = row.bytes("PORTRET");
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(BastDrv, zv::TFdDriverType::Fdbast, zv::AcsDriverFactory<zv::TZvBastDrv>())
