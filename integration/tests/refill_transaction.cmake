# A terminal's refill on the real servers: whole or not at all when a statement
# fails or the connection goes silent, and no wait for the ACS's writers.
zv_add_gtest(test_refill_transaction LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefillTransactionTest.cpp
  LIBS zv_integration zv_fixture_sigur zv_fixture_bast2 zv_fixture_era zv_fixture_perco zv_tcp_relay Qt6::Gui)
