zv_add_gtest(test_acs_service_sql LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AcsServiceSqlTest.cpp
  LIBS zv_integration zv_fake_sql)
