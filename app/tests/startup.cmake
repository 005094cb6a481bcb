zv_add_gtest(app_startup_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp
  LIBS zv_app zv_terminal_sim)
if(TARGET app_startup_test)
  target_compile_definitions(app_startup_test PRIVATE ZV_APP_EXE="$<TARGET_FILE:ZvFaceIntegrationDriver>")
  add_dependencies(app_startup_test ZvFaceIntegrationDriver)
endif()
