zv_add_gtest(test_sql_client_signals LABEL db SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlClientSignalsTest.cpp
  LIBS zv_integration ${ZV_fbclient_LIBRARY})
if(TARGET test_sql_client_signals)
  target_include_directories(test_sql_client_signals PRIVATE ${PROJECT_SOURCE_DIR}/testing ${ZV_FIREBIRD_INCLUDE_DIR})
endif()
