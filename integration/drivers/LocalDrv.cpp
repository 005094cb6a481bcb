#include "LocalDrv.h"

#include "AcsDriverRegistry.h"

namespace zv {

namespace {

// An MS Access file brings its table along; an SQLite file gets it here.
const char* const kCreateDriverTable = "CREATE TABLE IF NOT EXISTS _Driver (IP TEXT PRIMARY KEY, Name TEXT)";

}  // namespace

TZvLocalDrv::TZvLocalDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {connection.family(), {}, "_Driver", {}, false, {}}) {}

bool TZvLocalDrv::CheckBd(QString&, bool& NeedConf) {
    NeedConf = false;
    if (FDConnection.family() == SqlFamily::Sqlite)
        Exec(kCreateDriverTable);
    return true;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(LocalDrv, zv::TFdDriverType::FdNone, zv::AcsDriverFactory<zv::TZvLocalDrv>())
