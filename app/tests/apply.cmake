find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_apply_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApplyTest.cpp
  LIBS zv_app zv_terminal_sim Qt6::Test TIMEOUT 180)
