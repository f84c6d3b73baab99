# The processor's content library operations end to end with real processes: processor, content
# client, the test build of the content service program, loopback content server.
#
# The processor finds the program beside the binary that holds its code, the way it finds it in
# the real bundle: this executable is placed in a bundle-like folder whose
# Contents/Helpers/RFenzoContentService is a small script that starts the test build of the
# program with the catalog addresses the running test gives it in its environment.
set (rfenzo_library_bundle "${CMAKE_BINARY_DIR}/tests/processor-bundle/RFenzoLibraryTest.vst3/Contents")

rfenzo_add_test (NAME test_processor_library
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/ProcessorRig.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/StateChunkFiles.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/InstalledPackHome.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/processor_library_test.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
                 LINK rfenzo_plugin_code rfenzo_rtguard rfenzo_fixture_kit
                 TIMEOUT 300)
set_target_properties (test_processor_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${rfenzo_library_bundle}/x86_64-linux")
add_dependencies (test_processor_library rfenzo-content-service-testing)

file (GENERATE OUTPUT "${rfenzo_library_bundle}/Helpers/RFenzoContentService"
      CONTENT "#!/bin/sh\n# The test build of the content service, pointed at the running test's loopback content server.\nexec \"$<TARGET_FILE:rfenzo-content-service-testing>\" \"$@\" --testing-catalog-url \"$RFENZO_TEST_CATALOG_URL\" --testing-signature-url \"$RFENZO_TEST_SIGNATURE_URL\" --testing-loopback-port \"$RFENZO_TEST_LOOPBACK_PORT\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
