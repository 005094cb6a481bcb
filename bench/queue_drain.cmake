# Draining one terminal's queue of 1,000 to 100,000 rows among 20 other
# terminals' rows on a PERCo database (test Firebird server), with forced
# writes as created and switched off; and a queue of 3,000 rows drained
# statement by statement on each test server.
add_executable(bench_queue_drain ${CMAKE_CURRENT_LIST_DIR}/QueueDrainBench.cpp)
find_package(GTest REQUIRED)
target_include_directories(bench_queue_drain PRIVATE ${PROJECT_SOURCE_DIR}/testing)
target_link_libraries(bench_queue_drain PRIVATE zv_integration zv_fixture_perco benchmark::benchmark GTest::gtest)
