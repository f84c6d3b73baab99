# The content client against a stand-in program that records what arrives over real FIFOs.
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/content_client_test.cpp")

add_executable (content_client_peer "${CMAKE_CURRENT_LIST_DIR}/content_client_peer.cpp")
# Unity batches put its code beside code that needs the link-time choices: the test forms.
target_link_libraries (content_client_peer PRIVATE rfenzo_service_code rfenzo_service_testing rfenzo_test_key)
cmake_language (DEFER CALL add_dependencies test_library content_client_peer)
cmake_language (DEFER CALL target_compile_definitions test_library PRIVATE
                "RFENZO_CONTENT_CLIENT_PEER=\"$<TARGET_FILE:content_client_peer>\"")

# End to end with real processes: the content client starts the test build of the content
# service program, which talks to the loopback content server. Needs both deliverables and the
# test build of the program built first, so it stands apart from test_library.
rfenzo_add_test (NAME test_content_end_to_end
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/content_client_end_to_end_test.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/ServiceProgramProcess.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
                 LINK rfenzo_plugin_code rfenzo_fixture_kit
                 LABELS unit)
add_dependencies (test_content_end_to_end RFenzoContentService RFenzo_VST3 rfenzo-content-service-testing)
target_compile_definitions (test_content_end_to_end PRIVATE
    "RFENZO_TESTING_SERVICE_PATH=\"$<TARGET_FILE:rfenzo-content-service-testing>\"")
