find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_gtest(app_callbacks_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackHandlerTest.cpp
  LIBS zv_app zv_terminal_sim zv_fake_sql Qt6::Test TIMEOUT 180)
zv_add_gtest(app_callback_queue_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackQueueTest.cpp
  LIBS zv_app)
zv_add_gtest(app_callback_hostile_load_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackHostileLoadTest.cpp
  LIBS zv_app zv_fake_sql TIMEOUT 120)
