# The TSS driver: its card-number cut, and the driver on the test Firebird server.
zv_add_gtest(test_tss_card LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TSSCardTest.cpp
  LIBS zv_integration)
zv_add_gtest(test_tss_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TSSDrvTest.cpp
  LIBS zv_integration zv_fixture_tss)
