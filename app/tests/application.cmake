zv_add_gtest(app_application_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvApplicationTest.cpp
  LIBS zv_app)
