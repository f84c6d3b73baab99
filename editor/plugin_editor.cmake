# The plug-in's editor window: the surface wired to the processor, and its library cards.
list (APPEND RFENZO_EDITOR_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoInstalledArtworkCache.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoLibraryPresentations.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginEditorLibrary.cpp")
