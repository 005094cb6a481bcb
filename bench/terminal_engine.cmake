# Request engine round trips against the terminal simulator on loopback.
add_executable(bench_terminal_engine ${CMAKE_CURRENT_LIST_DIR}/TerminalEngineBench.cpp)
target_link_libraries(bench_terminal_engine PRIVATE zv_terminal zv_terminal_sim benchmark::benchmark
  benchmark::benchmark_main)
