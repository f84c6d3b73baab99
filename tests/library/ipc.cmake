# The private channel and the content messages: real FIFOs, a raw POSIX peer, no mocks.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/bounded_ipc_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/content_ipc_protocol_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp")
