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
                         "${CMAKE_SOURCE_DIR}/tests/service/ServiceProgramProcess.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
                 LINK rfenzo_plugin_code rfenzo_rtguard rfenzo_fixture_kit
                 TIMEOUT 300)
rfenzo_place_in_test_bundle (test_processor_library "${rfenzo_library_bundle}")
