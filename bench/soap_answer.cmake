# Reading the ACS server's largest and real answers into objects.
add_executable(bench_soap_answer ${CMAKE_CURRENT_LIST_DIR}/SoapAnswerBench.cpp)
target_include_directories(bench_soap_answer PRIVATE ${PROJECT_SOURCE_DIR}/acsserver/tests)
target_link_libraries(bench_soap_answer PRIVATE zv_acsserver zv_raw_peer benchmark::benchmark
  benchmark::benchmark_main)
