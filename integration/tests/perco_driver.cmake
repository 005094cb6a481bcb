# The PERCo and Kodos drivers on the test Firebird server.
zv_add_gtest(test_perco_install LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PercoInstallTest.cpp
  LIBS zv_integration zv_fixture_perco Qt6::Gui)
zv_add_gtest(test_perco_queue LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PercoQueueTest.cpp
  LIBS zv_integration zv_fixture_perco Qt6::Gui)
zv_add_gtest(test_perco_drain LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PercoDrainTest.cpp
  LIBS zv_integration zv_fixture_perco Qt6::Gui)
zv_add_gtest(test_firebird_triggers LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirebirdTriggersTest.cpp
  LIBS zv_integration zv_fixture_perco Qt6::Gui)
