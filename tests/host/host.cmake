# The host tests run the real rfenzo-host against the real built bundle, as a user's host would.
rfenzo_add_test (NAME test_host
    SOURCES
        "${CMAKE_CURRENT_LIST_DIR}/HostToolProcess.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/HostToolTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/InfoReport.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/RenderSignals.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/WavContents.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_tool_test.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_processor_test.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_content_library_test.cpp"
    LABELS host)
target_compile_definitions (test_host PRIVATE RFENZO_HOST_TOOL_PATH="$<TARGET_FILE:rfenzo-host>")
add_dependencies (test_host RFenzo_VST3 RFenzoContentService rfenzo-host)
