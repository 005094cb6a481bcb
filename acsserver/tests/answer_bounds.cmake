zv_add_gtest(test_acs_answer_bounds LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoapAnswerBoundsTest.cpp LIBS zv_acsserver zv_raw_peer)
