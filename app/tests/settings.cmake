find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_settings_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsFileTest.cpp
  LIBS zv_app Qt6::Test)
