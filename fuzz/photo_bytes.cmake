zv_add_fuzzer(fuzz_photo_bytes SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhotoBytesFuzz.cpp LIBS zv_terminal)
