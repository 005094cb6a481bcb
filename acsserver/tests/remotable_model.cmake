zv_add_gtest(test_acs_remotable_model LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotableModelTest.cpp LIBS zv_acsserver)
if(TARGET test_acs_remotable_model)
  target_include_directories(test_acs_remotable_model PRIVATE ${PROJECT_SOURCE_DIR}/integration/tests)
endif()
