# The one-time upgrade of an earlier version's Firebird queue of 200,000 and
# 600,000 rows on a PERCo database (test Firebird server): the longest ACS
# write while it runs, with an ACS transaction held open and without.
add_executable(bench_firebird_upgrade ${CMAKE_CURRENT_LIST_DIR}/FirebirdUpgradeBench.cpp)
find_package(GTest REQUIRED)
target_include_directories(bench_firebird_upgrade PRIVATE ${PROJECT_SOURCE_DIR}/testing
  ${PROJECT_SOURCE_DIR}/integration/tests)
target_link_libraries(bench_firebird_upgrade PRIVATE zv_integration zv_fixture_perco GTest::gtest)
