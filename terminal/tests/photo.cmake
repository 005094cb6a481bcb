zv_add_gtest(test_photo_prep LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImgFunctionLibTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PhotoPrepTest.cpp
  LIBS zv_terminal)
