# The surface's drawing helpers: embedded faces, textures and artwork (the surface's own painting
# files are listed with it in editor.cmake).
list (APPEND RFENZO_EDITOR_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSurfaceFonts.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSurfaceTextures.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoArtworkStore.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeHeroPaint.cpp")

# The text faces are taken from the system's fonts-liberation2 package at build time and embedded
# (SIL Open Font Licence), so the plug-in draws the same text on every machine.
set (RFENZO_FONT_DIR "/usr/share/fonts/truetype/liberation2" CACHE PATH "Folder holding the Liberation 2 faces")
foreach (rfenzo_face LiberationSans-Regular LiberationSans-Bold LiberationSerif-Regular LiberationSerif-Bold)
    if (NOT EXISTS "${RFENZO_FONT_DIR}/${rfenzo_face}.ttf")
        message (FATAL_ERROR "Missing ${RFENZO_FONT_DIR}/${rfenzo_face}.ttf: install fonts-liberation2 (.ci/packages.txt)")
    endif()
    list (APPEND RFENZO_FONT_FILES "${RFENZO_FONT_DIR}/${rfenzo_face}.ttf")
endforeach()
