# Download & Load, and a Repair clicked during the automatic refresh, end to end with real
# processes: editor, processor, content client, the test build of the content service program,
# loopback content server. Like the processor's library tests,
# this executable sits in a bundle-like folder whose Contents/Helpers/RFenzoContentService starts
# the test build of the program with the catalog addresses the running test gives it.
set (rfenzo_editor_bundle "${CMAKE_BINARY_DIR}/tests/editor-bundle/RFenzoEditorTest.vst3/Contents")

rfenzo_add_test (NAME test_editor_library
                 SOURCES "${CMAKE_SOURCE_DIR}/tests/processor/ProcessorRig.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/processor/InstalledPackHome.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/processor/StateChunkFiles.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/ServiceProgramProcess.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/SurfaceTestSupport.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/editor_download_and_load_test.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/editor_library_offline_test.cpp"
                 LINK rfenzo_plugin_code rfenzo_rtguard rfenzo_fixture_kit
                 LAUNCHER "${rfenzo_display_tool}"
                 PROPERTIES ${RFENZO_TEST_PROPERTIES}
                 TIMEOUT 300)
rfenzo_place_in_test_bundle (test_editor_library "${rfenzo_editor_bundle}")
