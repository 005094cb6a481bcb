zv_add_gtest(test_integration_types LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TConfTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HexHelpersTest.cpp
  LIBS zv_integration)
