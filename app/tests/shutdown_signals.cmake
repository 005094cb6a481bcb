zv_add_gtest(app_shutdown_signals_test LABEL e2e TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShutdownSignalsTest.cpp
  LIBS zv_app zv_terminal_sim zv_fixture_perco zv_tcp_relay)
if(TARGET app_shutdown_signals_test)
  target_compile_definitions(app_shutdown_signals_test PRIVATE ZV_APP_EXE="$<TARGET_FILE:ZvFaceIntegrationDriver>")
  add_dependencies(app_shutdown_signals_test ZvFaceIntegrationDriver)
  target_include_directories(app_shutdown_signals_test PRIVATE ${PROJECT_SOURCE_DIR}/testing)
endif()
