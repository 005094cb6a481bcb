zv_add_fuzzer(fuzz_own_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/OwnFilesFuzz.cpp LIBS zv_app)
