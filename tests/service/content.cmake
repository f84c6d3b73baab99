# The content service's signed catalog, its cache, the writer lock, fetches and worker.
# The fixture kit's JSON, key and directory helpers are compiled in here: the kit itself links the
# plug-in's code, which cannot share an executable with the service's.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/ContentServiceHarness.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/LoopbackContentServer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ServiceProgramProcess.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/WriterLockHolderProcess.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/content_service_catalog_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/content_service_fetch_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/content_service_requests_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/content_url_policy_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/content_writer_lock_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/remote_catalog_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/remote_catalog_cache_test.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/fixtures/FixtureDirectory.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/fixtures/FixtureJson.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/fixtures/FixtureSigningKey.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_service_testing)

# Another process that holds (or tries) the writer lock, for the cross-process tests.
add_executable (rfenzo_writer_lock_holder "${CMAKE_CURRENT_LIST_DIR}/writer_lock_holder.cpp")
# Unity batches put its code beside code that needs the link-time choices: the test forms.
target_link_libraries (rfenzo_writer_lock_holder PRIVATE rfenzo_service_code rfenzo_service_testing rfenzo_test_key)
cmake_language (DEFER CALL add_dependencies test_service rfenzo_writer_lock_holder)
cmake_language (DEFER CALL target_compile_definitions test_service PRIVATE
                "RFENZO_WRITER_LOCK_HOLDER=\"$<TARGET_FILE:rfenzo_writer_lock_holder>\"")

# The shipped program: no development URL permissions in its bytes, and the shipped policy's behaviour.
rfenzo_add_test (NAME test_service_shipping
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/service_shipping_test.cpp"
                 LINK rfenzo_service_code rfenzo_service_shipping)
add_dependencies (test_service_shipping RFenzoContentService rfenzo_service_testing)
target_compile_definitions (test_service_shipping PRIVATE
                            "RFENZO_SERVICE_TESTING_OBJECTS=\"$<TARGET_OBJECTS:rfenzo_service_testing>\"")
