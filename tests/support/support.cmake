list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/realtime_guard_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard)
