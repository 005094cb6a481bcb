find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_sync_worker_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncWorkerTest.cpp
  LIBS zv_app zv_terminal_sim zv_fake_sql zv_raw_peer Qt6::Test)
