# The Era driver on two databases of the test Firebird server.
zv_add_gtest(test_era_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EraDrvTest.cpp
  LIBS zv_integration zv_fixture_era zv_fixture_perco)
