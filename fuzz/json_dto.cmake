zv_add_fuzzer(fuzz_json_dto SOURCES ${CMAKE_CURRENT_LIST_DIR}/JsonDtoFuzz.cpp LIBS zv_integration)
