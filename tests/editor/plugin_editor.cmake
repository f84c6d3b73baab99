# The editor window with a real processor, and the library cards it builds.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_SOURCE_DIR}/tests/processor/ProcessorRig.cpp"
    "${CMAKE_SOURCE_DIR}/tests/processor/InstalledPackHome.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/library_presentations_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/editor_library_cards_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/plugin_editor_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard rfenzo_fixture_kit)
