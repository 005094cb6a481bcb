zv_add_gtest(test_terminal_errors LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceDriverErrorsTest.cpp LIBS zv_terminal)
zv_add_gtest(test_terminal_engine LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceEngineTest.cpp LIBS zv_terminal zv_terminal_sim)
zv_add_gtest(test_terminal_operations LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceOperationsTest.cpp LIBS zv_terminal zv_terminal_sim)
zv_add_gtest(test_terminal_http_bounds LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceHttpBoundsTest.cpp LIBS zv_terminal zv_raw_peer)
zv_add_gtest(test_terminal_answer_bounds LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceAnswerBoundsTest.cpp LIBS zv_terminal zv_raw_peer)
