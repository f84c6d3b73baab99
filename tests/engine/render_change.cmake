# The render tool's change of space: command line, library render and the real executable.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/offline_transition_render_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard rfenzo_render_support rfenzo_render_tool_path)
