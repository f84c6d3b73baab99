# The content client against a stand-in program that records what arrives over real FIFOs.
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/content_client_test.cpp")

add_executable (content_client_peer "${CMAKE_CURRENT_LIST_DIR}/content_client_peer.cpp")
target_link_libraries (content_client_peer PRIVATE rfenzo_service_code)
cmake_language (DEFER CALL add_dependencies test_library content_client_peer)
cmake_language (DEFER CALL target_compile_definitions test_library PRIVATE
                "RFENZO_CONTENT_CLIENT_PEER=\"$<TARGET_FILE:content_client_peer>\"")
