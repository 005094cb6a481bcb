# Draining 10,000 queued changes of one terminal on a PERCo database (test Firebird server).
add_executable(bench_perco_queue ${CMAKE_CURRENT_LIST_DIR}/PercoQueueBench.cpp)
target_link_libraries(bench_perco_queue PRIVATE zv_integration zv_fixture_perco benchmark::benchmark)
