# The surface's drawing: scale, faces, textures, artwork, look and feel, status texts, layout and painting.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/SurfacePixels.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_style_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/surface_textures_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/artwork_store_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/macro_look_and_feel_test.cpp")
