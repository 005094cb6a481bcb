zv_add_gtest(app_schema_retry_test LABEL e2e TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchemaRetryTest.cpp
  LIBS zv_app zv_terminal_sim zv_fixture_perco zv_fixture_sigur zv_fixture_bast2 zv_tcp_relay)
if(TARGET app_schema_retry_test)
  target_include_directories(app_schema_retry_test PRIVATE ${PROJECT_SOURCE_DIR}/testing)
endif()
