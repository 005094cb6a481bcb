# A terminal's refill on each test server, 5,000 and 20,000 persons, quiet and
# under eight ACS writers holding their transactions open.
add_executable(bench_refill ${CMAKE_CURRENT_LIST_DIR}/RefillBench.cpp)
target_link_libraries(bench_refill PRIVATE zv_integration zv_fixture_sigur zv_fixture_bast2 zv_fixture_perco Qt6::Gui)
