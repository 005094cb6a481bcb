/*
 * Registers TZvKodosSqlDrv, the unchanged Bolid driver, for kind FdKodosSql.
 */
#include "KodosSqlDrv.h"

#include "AcsDriverRegistry.h"

ZV_REGISTER_ACS_DRIVER(KodosSqlDrv, zv::TFdDriverType::FdKodosSql, zv::AcsDriverFactory<zv::TZvKodosSqlDrv>())
