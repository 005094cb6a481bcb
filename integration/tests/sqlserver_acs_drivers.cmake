# The ITV, Parsec, Octagram and Honeywell drivers on the recording SQL Server session; every
# SQL Server kind's shared operations, and what its change triggers queue, run on SQLite.
zv_add_gtest(test_sqlserver_acs_drivers LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MsSqlDriversTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ItvDrvTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ParsecDrvTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OctagramDrvTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HoneywellDrvTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MsSqlTriggerEffectTest.cpp
  LIBS zv_integration zv_fake_sql Qt6::Gui)
