zv_add_gtest(test_acs_soap_calls LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoapCallTest.cpp LIBS zv_acsserver zv_acs_fake zv_raw_peer)
