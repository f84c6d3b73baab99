list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/service_arguments_test.cpp")
