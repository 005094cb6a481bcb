find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_logger_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp
  LIBS zv_app Qt6::Test)
