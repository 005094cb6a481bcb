zv_add_fuzzer(fuzz_card_code SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardCodeFuzz.cpp LIBS zv_integration)
