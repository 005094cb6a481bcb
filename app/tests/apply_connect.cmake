zv_add_gtest(app_apply_connect_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApplyConnectTest.cpp
  LIBS zv_app)
