zv_add_gtest(test_integration_object LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceIntegrationDriverTest.cpp
  LIBS zv_integration zv_fake_sql)
zv_add_gtest(test_integration_object_db LABEL db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceIntegrationDriverDbTest.cpp
  LIBS zv_integration)
target_include_directories(test_integration_object_db PRIVATE ${PROJECT_SOURCE_DIR}/testing)
