zv_add_gtest(app_photo_download_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhotoDownloaderTest.cpp
  LIBS zv_app zv_terminal_sim TIMEOUT 180)
target_compile_definitions(app_photo_download_test PRIVATE ZV_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
