find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_dialogs_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessDlgsTest.cpp
  LIBS zv_app Qt6::Test)
