# The ITV kind's photo file lookup in folders of many photos.
add_executable(bench_itv_photo_file ${CMAKE_CURRENT_LIST_DIR}/ItvPhotoFileBench.cpp)
target_link_libraries(bench_itv_photo_file PRIVATE zv_integration benchmark::benchmark benchmark::benchmark_main)
