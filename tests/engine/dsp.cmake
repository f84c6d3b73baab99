# Response engine DSP: stages, engine, acoustics of the built-in spaces and the offline render tool.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/ResponseAnalysis.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/delay_line_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/input_conditioner_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/onset_delay_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/reflection_field_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/late_field_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/late_field_projection_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_engine_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_engine_reference_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_engine_silence_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/response_acoustics_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/offline_render_test.cpp")

# The render tool's tests run the real executable; this carries its path and builds it first.
if (NOT TARGET rfenzo_render_tool_path)
    add_library (rfenzo_render_tool_path INTERFACE)
    target_compile_definitions (rfenzo_render_tool_path INTERFACE RFENZO_RENDER_TOOL_PATH="$<TARGET_FILE:rfenzo-render>")
    add_dependencies (rfenzo_render_tool_path rfenzo-render)
endif()

list (APPEND RFENZO_TEST_LINK rfenzo_rtguard rfenzo_render_support rfenzo_render_tool_path)
