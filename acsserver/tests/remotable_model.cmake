zv_add_gtest(test_acs_remotable_model LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotableModelTest.cpp LIBS zv_acsserver)
