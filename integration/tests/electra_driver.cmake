# The Electra-AC driver on the test Firebird server, in a database of SQL dialect 1.
zv_add_gtest(test_electra_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ElectraDrvTest.cpp
  LIBS zv_integration zv_fixture_electra zv_fixture_perco)
