zv_add_gtest(test_terminal_discovery LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceDiscoveryTest.cpp LIBS zv_terminal zv_acs_fake)
if(TARGET test_terminal_discovery)
  target_include_directories(test_terminal_discovery PRIVATE ${PROJECT_SOURCE_DIR}/integration/tests)
endif()
