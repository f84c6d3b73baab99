list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/response_profile_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_profile_validation_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/profile_conformance_report_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard)
