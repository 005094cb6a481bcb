zv_add_gtest(test_first_instance LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirstHinstanceTest.cpp LIBS zv_app)
