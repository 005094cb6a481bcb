zv_add_gtest(test_terminal_discovery LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceDiscoveryTest.cpp LIBS zv_terminal zv_acs_fake)
