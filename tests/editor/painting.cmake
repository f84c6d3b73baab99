# The surface's drawing: faces, textures, artwork, look and feel, status texts, layout, cards,
# painting and the snapshot tool.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/SurfacePixels.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_style_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_textures_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/artwork_store_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/macro_look_and_feel_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/library_status_texts_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_layout_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/space_card_painting_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_painting_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_snapshot_tool_test.cpp")

# The snapshot tool is run by its test as a separate program.
if (NOT TARGET rfenzo_surface_snapshot_path)
    add_library (rfenzo_surface_snapshot_path INTERFACE)
    target_compile_definitions (rfenzo_surface_snapshot_path INTERFACE
        RFENZO_SURFACE_SNAPSHOT_PATH="$<TARGET_FILE:rfenzo-surface-snapshot>")
endif()
list (APPEND RFENZO_TEST_LINK rfenzo_surface_snapshot_path)
