list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/tail_envelope_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_transition_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_handoff_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_worker_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_worker_stress_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard Threads::Threads)
