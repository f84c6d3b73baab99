# The content service program: its pipe connection against a real client end and real FIFOs.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/content_service_connection_test.cpp")

# The program as tests run it: the shipped run with the test key and test-chosen settings
# (content root, loopback server port, delays), given as options only this executable knows.
add_executable (rfenzo-content-service-testing "${CMAKE_CURRENT_LIST_DIR}/content_service_program_testing_main.cpp")
target_link_libraries (rfenzo-content-service-testing PRIVATE rfenzo_service_code rfenzo_service_testing rfenzo_test_key)

# The programs run as real processes; this target needs both built first, so it stands apart.
rfenzo_add_test (NAME test_service_program
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/ServiceProgramProcess.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/content_service_program_test.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/support/fixtures/FixtureDirectory.cpp"
                 LINK rfenzo_service_code rfenzo_service_testing
                 LABELS unit)
add_dependencies (test_service_program RFenzoContentService rfenzo-content-service-testing)
target_compile_definitions (test_service_program PRIVATE
    "RFENZO_TESTING_SERVICE_PATH=\"$<TARGET_FILE:rfenzo-content-service-testing>\"")

# Installations at the level of the service object, with real archives from the fixture tool.
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/content_download_test.cpp")
cmake_language (DEFER CALL add_dependencies test_service rfenzo-fixtures)
cmake_language (DEFER CALL target_compile_definitions test_service PRIVATE
                "RFENZO_FIXTURES_TOOL=\"$<TARGET_FILE:rfenzo-fixtures>\"")
