zv_add_gtest(test_terminal_api LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceDriverApiTest.cpp LIBS zv_terminal)
