find_package(OpenSSL REQUIRED)
zv_add_gtest(test_sql_connect LABEL e2e TIMEOUT 240 SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlConnectTest.cpp
  LIBS zv_integration zv_raw_peer)
target_include_directories(test_sql_connect PRIVATE ${PROJECT_SOURCE_DIR}/testing)
zv_add_gtest(test_sql_odbc_login LABEL e2e TIMEOUT 60 SOURCES ${CMAKE_CURRENT_LIST_DIR}/OdbcLoginTest.cpp
  LIBS zv_integration zv_raw_peer OpenSSL::SSL OpenSSL::Crypto)
