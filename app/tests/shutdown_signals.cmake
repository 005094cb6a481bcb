zv_add_gtest(app_shutdown_signals_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShutdownSignalsTest.cpp
  LIBS zv_app zv_terminal_sim zv_fixture_perco zv_tcp_relay zv_raw_peer zv_mssql_standin)
if(TARGET app_shutdown_signals_test)
  # The close box of a window, pressed on a display of its own.
  find_library(ZV_XCB_LIBRARY xcb REQUIRED)
  target_link_libraries(app_shutdown_signals_test PRIVATE ${ZV_XCB_LIBRARY})
  target_compile_definitions(app_shutdown_signals_test PRIVATE ZV_APP_EXE="$<TARGET_FILE:ZvFaceIntegrationDriver>")
  add_dependencies(app_shutdown_signals_test ZvFaceIntegrationDriver)
  target_include_directories(app_shutdown_signals_test PRIVATE ${PROJECT_SOURCE_DIR}/testing)
endif()
