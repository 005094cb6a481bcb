/*
 * Builds the PERCo driver with an int queue key and registers it for Fdkodos.
 */
#include "KodosDrv.h"

#include "AcsDriverRegistry.h"

namespace zv {

TZvKodosDrv::TZvKodosDrv(SqlSession& connection)
    : TZvPercoDrv(connection, QStringLiteral("int")) {}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(KodosDrv, zv::TFdDriverType::Fdkodos, zv::AcsDriverFactory<zv::TZvKodosDrv>())
