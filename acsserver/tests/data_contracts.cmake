zv_add_gtest(test_acs_data_contracts LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataContractCatalogueTest.cpp LIBS zv_acsserver)
if(TARGET test_acs_data_contracts)
  target_include_directories(test_acs_data_contracts PRIVATE ${PROJECT_SOURCE_DIR}/integration/tests)
endif()
