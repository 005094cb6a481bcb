zv_add_gtest(app_owed_refill_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwedRefillTest.cpp
  LIBS zv_app zv_terminal_sim zv_fake_sql zv_fixture_perco zv_fixture_sigur zv_fixture_bast2 zv_tcp_relay Qt6::Test)
if(TARGET app_owed_refill_test)
  target_include_directories(app_owed_refill_test PRIVATE ${PROJECT_SOURCE_DIR}/testing)
  target_compile_definitions(app_owed_refill_test PRIVATE ZV_APP_EXE="$<TARGET_FILE:ZvFaceIntegrationDriver>")
  add_dependencies(app_owed_refill_test ZvFaceIntegrationDriver)
endif()
