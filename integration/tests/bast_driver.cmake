# The Bastion driver on the test Firebird server (the PERCo fixture's Bastion schema).
zv_add_gtest(test_bast_driver LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BastDrvTest.cpp
  LIBS zv_integration zv_fixture_perco Qt6::Gui)
