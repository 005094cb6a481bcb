zv_add_gtest(test_acs_service_model LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoapServiceModelTest.cpp LIBS zv_acsserver)
