# The Itrium driver on the recording SQL Server session.
zv_add_gtest(test_itrium_drv LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ItriumDrvTest.cpp
  LIBS zv_integration zv_fake_sql)
