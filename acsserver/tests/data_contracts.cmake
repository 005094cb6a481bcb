zv_add_gtest(test_acs_data_contracts LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataContractCatalogueTest.cpp LIBS zv_acsserver)
