zv_add_fuzzer(fuzz_terminal_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerminalAnswerFuzz.cpp LIBS zv_terminal)
