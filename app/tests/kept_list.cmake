find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_kept_list_test LABEL e2e TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeptListTest.cpp
  LIBS zv_app zv_terminal_sim zv_fixture_perco zv_fixture_sigur zv_fixture_bast2 zv_tcp_relay Qt6::Test)
if(TARGET app_kept_list_test)
  target_include_directories(app_kept_list_test PRIVATE ${PROJECT_SOURCE_DIR}/testing)
endif()
