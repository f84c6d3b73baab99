# Download & Load end to end with real processes: editor, processor, content client, the test build
# of the content service program, loopback content server. Like the processor's library tests,
# this executable sits in a bundle-like folder whose Contents/Helpers/RFenzoContentService starts
# the test build of the program with the catalog addresses the running test gives it.
set (rfenzo_editor_bundle "${CMAKE_BINARY_DIR}/tests/editor-bundle/RFenzoEditorTest.vst3/Contents")

rfenzo_add_test (NAME test_editor_library
                 SOURCES "${CMAKE_SOURCE_DIR}/tests/processor/ProcessorRig.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/processor/InstalledPackHome.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/SurfaceTestSupport.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/editor_download_and_load_test.cpp"
                 LINK rfenzo_plugin_code rfenzo_rtguard rfenzo_fixture_kit
                 LAUNCHER "${rfenzo_display_tool}"
                 PROPERTIES ${RFENZO_TEST_PROPERTIES}
                 TIMEOUT 300)
set_target_properties (test_editor_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${rfenzo_editor_bundle}/x86_64-linux")
add_dependencies (test_editor_library rfenzo-content-service-testing)

file (GENERATE OUTPUT "${rfenzo_editor_bundle}/Helpers/RFenzoContentService"
      CONTENT "#!/bin/sh\n# The test build of the content service, pointed at the running test's loopback content server.\nexec \"$<TARGET_FILE:rfenzo-content-service-testing>\" \"$@\" --testing-catalog-url \"$RFENZO_TEST_CATALOG_URL\" --testing-signature-url \"$RFENZO_TEST_SIGNATURE_URL\" --testing-loopback-port \"$RFENZO_TEST_LOOPBACK_PORT\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
