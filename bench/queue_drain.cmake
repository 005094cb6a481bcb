# Draining one terminal's queue of 1,000 to 100,000 rows among 20 other
# terminals' rows on a PERCo database (test Firebird server), with forced
# writes as created and switched off.
add_executable(bench_queue_drain ${CMAKE_CURRENT_LIST_DIR}/QueueDrainBench.cpp)
target_link_libraries(bench_queue_drain PRIVATE zv_integration zv_fixture_perco benchmark::benchmark)
