zv_add_fuzzer(fuzz_callback_body SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallbackBodyFuzz.cpp LIBS zv_terminal)
