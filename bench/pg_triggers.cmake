# What the Bastion-2 triggers cost the ACS's own writes on the test PostgreSQL
# server: 1 to 8 concurrent writers, and one statement renaming 1,000 to 10,000 persons.
add_executable(bench_pg_triggers ${CMAKE_CURRENT_LIST_DIR}/PgTriggerBench.cpp)
target_link_libraries(bench_pg_triggers PRIVATE zv_integration zv_fixture_bast2 benchmark::benchmark Qt6::Gui)
