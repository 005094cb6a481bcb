find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_window_wiring_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowWiringTest.cpp
  LIBS zv_app zv_terminal_sim Qt6::Test TIMEOUT 180)
