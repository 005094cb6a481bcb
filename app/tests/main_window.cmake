find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_main_window_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp
  LIBS zv_app zv_terminal_sim Qt6::Test)
zv_add_gtest(app_main_window_geometry_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainWindowGeometryTest.cpp
  LIBS zv_app zv_terminal_sim Qt6::Test)
