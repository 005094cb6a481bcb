zv_add_gtest(test_acs_driver LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AcsServiceSqlTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AcsDecodeTest.cpp
  LIBS zv_integration zv_fake_sql)
zv_add_gtest(test_acs_driver_contract LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AcsDriverContractTest.cpp
  LIBS zv_integration)
target_include_directories(test_acs_driver_contract PRIVATE ${PROJECT_SOURCE_DIR}/testing)
zv_add_gtest(test_local_drv LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LocalDrvTest.cpp
  LIBS zv_integration)
# BDConfig renewing the triggers while the ACS writes, on each engine.
zv_add_gtest(test_trigger_renewal LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TriggerRenewalTest.cpp
  LIBS zv_integration zv_fixture_perco zv_fixture_sigur zv_fixture_bast2 Qt6::Gui)
