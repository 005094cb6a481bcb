zv_add_fuzzer(fuzz_soap_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoapResponseFuzz.cpp LIBS zv_acsserver)
