# What the queue triggers cost the ACS's own writes on a PERCo database (test
# Firebird server): 8 writers without and with the triggers and while they are
# renewed, and one statement renaming 1,000 to 10,000 persons.
add_executable(bench_firebird_triggers ${CMAKE_CURRENT_LIST_DIR}/FirebirdTriggerBench.cpp)
target_link_libraries(bench_firebird_triggers PRIVATE zv_integration zv_fixture_perco)
