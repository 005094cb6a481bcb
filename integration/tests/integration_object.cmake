zv_add_gtest(test_integration_object LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceIntegrationDriverTest.cpp
  LIBS zv_integration zv_fake_sql)
