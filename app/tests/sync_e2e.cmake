find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_sync_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncE2eTest.cpp
  LIBS zv_app zv_terminal_sim zv_fixture_perco Qt6::Test)
if(TARGET app_sync_e2e_test)
  target_include_directories(app_sync_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/terminal/tests)
endif()
