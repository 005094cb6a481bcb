# Photo preparation for upload: decode, shrink, encode and Base64 of camera-sized JPEGs.
add_executable(bench_photo ${CMAKE_CURRENT_LIST_DIR}/PhotoPrepBench.cpp)
target_include_directories(bench_photo PRIVATE ${PROJECT_SOURCE_DIR}/terminal/tests)
target_link_libraries(bench_photo PRIVATE zv_terminal benchmark::benchmark benchmark::benchmark_main)
