# The synchronisation worker at full load on the Sigur and PERCo fixtures with ten simulated terminals.
if(TARGET zv_fixture_perco AND TARGET zv_fixture_sigur)
  add_executable(bench_worker ${CMAKE_CURRENT_LIST_DIR}/WorkerBench.cpp)
  target_include_directories(bench_worker PRIVATE ${PROJECT_SOURCE_DIR}/terminal/tests)
  target_link_libraries(bench_worker PRIVATE zv_app zv_terminal_sim zv_fixture_perco zv_fixture_sigur benchmark::benchmark)
endif()
