# What the MySQL family's change triggers cost the ACS's own writes (test
# MariaDB server): eight writers, and one statement renaming many persons.
add_executable(bench_mysql_triggers ${CMAKE_CURRENT_LIST_DIR}/MySqlTriggersLoad.cpp)
target_link_libraries(bench_mysql_triggers PRIVATE zv_integration zv_fixture_sigur)
