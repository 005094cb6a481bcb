find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_callbacks_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackHandlerTest.cpp
  LIBS zv_app zv_terminal_sim zv_fake_sql Qt6::Test TIMEOUT 180)
