zv_add_gtest(test_callback_server LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvFaceDriverHttpServerTest.cpp
  LIBS zv_terminal TIMEOUT 120)
zv_add_gtest(test_callback_body_store LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackBodyStoreTest.cpp
  LIBS zv_terminal Boost::headers)
