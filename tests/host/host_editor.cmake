# The plug-in's own editor in a real desktop window of rfenzo-host, on the editor tests' virtual
# display (tools/with-display.sh; the editor_display fixture of tests/editor shares one per ctest run).
rfenzo_add_test (NAME test_host_editor
    SOURCES
        "${CMAKE_CURRENT_LIST_DIR}/HostToolProcess.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/HostToolTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_editor_test.cpp"
    LINK rfenzo_plugin_code
    LABELS host
    LAUNCHER "${CMAKE_SOURCE_DIR}/tools/with-display.sh"
    PROPERTIES FIXTURES_REQUIRED editor_display ENVIRONMENT "RFENZO_DISPLAY_FILE=${CMAKE_BINARY_DIR}/editor-display")
target_compile_definitions (test_host_editor PRIVATE RFENZO_HOST_TOOL_PATH="$<TARGET_FILE:rfenzo-host>")
add_dependencies (test_host_editor RFenzo_VST3 RFenzoContentService rfenzo-host)
