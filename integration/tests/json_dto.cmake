zv_add_gtest(test_json_dto LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JsonDTOTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JsonReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HexHelpersTest.cpp
  LIBS zv_integration)
