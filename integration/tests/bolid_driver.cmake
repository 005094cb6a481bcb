# The Bolid and KodosSql drivers and the Bolid code jobs on the recording SQL Server session.
zv_add_gtest(test_bolid_drv LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BolidDrvTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BolidAddCodeTest.cpp
  LIBS zv_integration zv_fake_sql)
