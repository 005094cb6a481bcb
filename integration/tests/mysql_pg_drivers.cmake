# The Sigur and PERCo-Web drivers on the test MariaDB servers (3305, 49001) and
# the Bastion-2 driver on the test PostgreSQL server.
zv_add_gtest(test_mysql_pg_drivers LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MySqlPgDriversTest.cpp
  LIBS zv_integration zv_fixture_sigur zv_fixture_percow zv_fixture_bast2 Qt6::Gui)
zv_add_gtest(test_mysql_pg_decode LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MySqlPgDecodeTest.cpp
  LIBS zv_integration)
zv_add_gtest(test_sigur_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SigurDrvTest.cpp
  LIBS zv_integration zv_fixture_sigur Qt6::Gui)
zv_add_gtest(test_percow_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PercoWDrvTest.cpp
  LIBS zv_integration zv_fixture_percow Qt6::Gui)
zv_add_gtest(test_bast2_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bast2DrvTest.cpp
  LIBS zv_integration zv_fixture_bast2 Qt6::Gui)
zv_add_gtest(test_mysql_triggers LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MySqlTriggersTest.cpp
  LIBS zv_integration zv_fixture_sigur Qt6::Gui)
zv_add_gtest(test_pg_triggers LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PgTriggersTest.cpp
  LIBS zv_integration zv_fixture_bast2 Qt6::Gui)
zv_add_gtest(test_pg_rights LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PgRightsTest.cpp
  LIBS zv_integration zv_fixture_bast2 Qt6::Gui)
zv_add_gtest(test_mysql_asks LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MySqlAskTest.cpp
  LIBS zv_integration zv_fake_sql)
