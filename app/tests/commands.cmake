zv_add_gtest(app_commands_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerminalCommandsTest.cpp
  LIBS zv_app zv_terminal_sim zv_fake_sql TIMEOUT 180)
