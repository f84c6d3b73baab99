# The editor surface, driven through its real controls, with the plug-in's shared code linked directly.
# Every case runs on a virtual X display (tools/with-display.sh): popup menus and windows on the
# desktop need one. A ctest run shares one display between all cases (the editor_display fixture);
# a case run on its own through ctest's command starts a private one.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/SurfaceTestSupport.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/browser_records_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_construction_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_filters_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_menus_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_external_state_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_cards_test.cpp")

set (rfenzo_display_tool "${CMAKE_SOURCE_DIR}/tools/with-display.sh")
set (rfenzo_display_file "${CMAKE_BINARY_DIR}/editor-display")
set (RFENZO_TEST_LAUNCHER "${rfenzo_display_tool}")
set (RFENZO_TEST_PROPERTIES FIXTURES_REQUIRED editor_display ENVIRONMENT "RFENZO_DISPLAY_FILE=${rfenzo_display_file}")

# A display that stops answering ends the run at once rather than one time-out per waiting case.
add_test (NAME EditorDisplay.Start COMMAND "${rfenzo_display_tool}" --start "${rfenzo_display_file}" --stop-run)
add_test (NAME EditorDisplay.Stop COMMAND "${rfenzo_display_tool}" --stop "${rfenzo_display_file}")
set_tests_properties (EditorDisplay.Start PROPERTIES FIXTURES_SETUP editor_display LABELS unit)
set_tests_properties (EditorDisplay.Stop PROPERTIES FIXTURES_CLEANUP editor_display LABELS unit)
